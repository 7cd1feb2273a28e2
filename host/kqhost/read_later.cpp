// Readers still to come.
#include "host/kqhost/kqhost.h"

// Always answers no, so the PICT test passes no file on to read_pict.
bool looks_like_pict(std::span<const uint8_t>) { return false; }
// Each reader here ignores the bytes, info and header_only, sets the status through fail, and
// hands back no picture.
Picture* read_wpg(std::span<const uint8_t>, FileInfo&, Status& st, bool) { return fail(st, "WPG is not read yet"), nullptr; }
Picture* read_pict(std::span<const uint8_t>, FileInfo&, Status& st, bool) { return fail(st, "PICT is not read yet"), nullptr; }
Picture* read_photocd(std::span<const uint8_t>, FileInfo&, Status& st, bool) { return fail(st, "Photo-CD is not read yet"), nullptr; }
