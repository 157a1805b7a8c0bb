// A visit's ballot signed by the terminal's own key once its record is final, so that the
// tally counts it only as this terminal's, with these votes and this time. On the local disk.
#pragma once

#include <string>

#include "formats/signed_ballot.h"

// In the spool: the terminal's key, made at its first start, readable by the kiosk's user alone.
constexpr const char* SIGNING_KEY_FILE = "signing.key";

// The ballot at path (its 288 bytes and record) signed in place: the signature written after
// the record and synced. 0, or the errno of a failure, said on standard error: the ballot is
// kept unsigned all the same (the tally reports it), so that no vote is lost.
int sign_visit_ballot(const std::string& path, const SIGNING_KEY& key);
