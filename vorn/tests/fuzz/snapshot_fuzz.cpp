// The session snapshot reader over arbitrary bytes: it accepts or refuses
// (with a message) without reading out of bounds; a snapshot it accepts is
// written again to the same bytes' meaning, and its lines draw into a
// screen without upsetting it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "model/snapshot.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view in((const char *)data, size);
	std::string error;
	snapshot snap;
	if (!snapshot_decode(in, &snap, &error)) {
		if (error.empty() || !snap.sessions.empty())
			abort();
		return 0;
	}
	std::string again = snapshot_encode(snap);
	snapshot back;
	if (!snapshot_decode(again, &back, &error) || snapshot_encode(back) != again)
		abort();

	screen s;
	screen_setup(&s, 20, 4, 10);
	for (const auto &session : snap.sessions) {
		for (const auto &window : session.windows) {
			for (const auto &pane : window.panes)
				snapshot_draw_lines(&s, pane.lines);
		}
	}
	if (s.cursor_x >= 20 || s.cursor_y >= 4)
		abort();
	screen_release(&s);
	return 0;
}
