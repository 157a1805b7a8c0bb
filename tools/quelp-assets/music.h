// The demo music, composed and synthesised in code: drums, bass, lead, pad and arpeggio in
// nine channels, twelve orders long (about a minute and a half before it repeats).
#pragma once

#include "tools/common/s3m.h"

namespace quelp {

S3M_SONG compose_demo_song();

} // namespace quelp
