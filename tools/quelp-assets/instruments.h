// The demo music's instruments, synthesised: additive tones that play C-4 at its natural
// pitch, and drums rendered at their own rate.
#pragma once

#include "tools/common/s3m.h"

namespace quelp {

S3M_INSTRUMENT synth_kick();
S3M_INSTRUMENT synth_snare();
S3M_INSTRUMENT synth_hat(float length);
S3M_INSTRUMENT synth_bass(); // a plucked saw that darkens as it fades; also the arpeggio
S3M_INSTRUMENT synth_lead(); // two detuned pulses, looped
S3M_INSTRUMENT synth_pad();  // soft detuned saws, looped

} // namespace quelp
