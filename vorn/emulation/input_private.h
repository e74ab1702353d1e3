// The input parser's record and the helpers its source files share.
#pragma once

#include <string>
#include <vector>

#include "emulation/input.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"

enum input_state_id {
	INPUT_GROUND,
	INPUT_ESC_ENTER,
	INPUT_ESC_INTERMEDIATE,
	INPUT_CSI_ENTER,
	INPUT_CSI_PARAMETER,
	INPUT_CSI_INTERMEDIATE,
	INPUT_CSI_IGNORE,
	INPUT_DCS_ENTER,
	INPUT_DCS_PARAMETER,
	INPUT_DCS_INTERMEDIATE,
	INPUT_DCS_HANDLER,
	INPUT_DCS_ESCAPE,
	INPUT_DCS_IGNORE,
	INPUT_OSC_STRING,
	INPUT_APC_STRING,
	INPUT_RENAME_STRING,
	INPUT_CONSUME_ST,
	INPUT_STATE_COUNT,
};

enum input_param_type {
	INPUT_MISSING,
	INPUT_NUMBER,
	INPUT_STRING
};

struct input_param {
	input_param_type type = INPUT_MISSING;
	int num = 0;
	std::string str;
};

enum input_end_type {
	INPUT_END_ST,
	INPUT_END_BEL
};

constexpr size_t INPUT_INTER_MAX = 3;
constexpr size_t INPUT_PARAM_MAX = 63;
constexpr size_t INPUT_PARAMS_MAX = 24;
constexpr size_t INPUT_STRING_START = 32;
constexpr size_t INPUT_STRING_MAX = 1048576;
// The since-ground buffer never holds more than the longest sequence.
constexpr size_t INPUT_PENDING_MAX = INPUT_STRING_MAX + 128;

enum : int {
	INPUT_DISCARD = 0x1,
};

struct input_parser {
	const input_ops *ops = nullptr;
	void *arg = nullptr;
	pane_palette *palette = nullptr;
	screen_writer *ctx = nullptr;

	input_cell cell;
	input_cell old_cell;
	unsigned old_cx = 0, old_cy = 0;
	int old_mode = 0;

	char inter_buf[INPUT_INTER_MAX + 1] = {};
	size_t inter_len = 0;
	char param_buf[INPUT_PARAM_MAX + 1] = {};
	size_t param_len = 0;

	std::string string_buf;
	input_end_type string_end = INPUT_END_ST;

	input_param params[INPUT_PARAMS_MAX];
	unsigned param_list_len = 0;

	utf8_glyph utf8data;
	bool utf8started = false;
	bool joiner = false; // the last read ended with a zero-width joiner

	int ch = 0;
	int last = -1; // last printed ASCII character, for REP
	int flags = 0;
	input_state_id state = INPUT_GROUND;
	bool timer_running = false;
	std::string since_ground;
};

inline bool
input_has_pane(const input_parser *ictx)
{
	return ictx->ops != nullptr;
}

// A row of the ESC or CSI table: final byte, intermediates (none or one
// byte) and the action.
struct input_table_entry {
	int ch;
	const char *interm;
	int type;
};
// Bisection over a table sorted by final byte, then intermediates.
const input_table_entry *input_table_find(
    const input_table_entry *table, size_t n, int ch, const char *interm, size_t interm_len);

void input_reply(input_parser *ictx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void input_csi_dispatch(input_parser *ictx);
void input_esc_dispatch(input_parser *ictx);
// SGR in its common forms straight from the bytes of a whole sequence at p
// (ESC [, up to 16 numbers of at most three digits between semicolons, m):
// changes the drawing cell as the general way would and returns the bytes
// used; 0 for anything else, which is left to the general way.
size_t input_sgr_quick(input_parser *ictx, const char *p, size_t n);
// Runs a CSI sequence whose parameters are already split into params.
void input_csi_run(input_parser *ictx);
void input_exit_osc(input_parser *ictx);
void input_exit_apc(input_parser *ictx);
void input_exit_rename(input_parser *ictx);
void input_dcs_dispatch(input_parser *ictx);
// Moves the cursor to the n-th next tab stop, stopping at the last column.
void input_tab_forward(input_parser *ictx, unsigned n);
void input_save_state(input_parser *ictx);
void input_restore_state(input_parser *ictx);
void input_reset_cell(input_parser *ictx);
void input_print_run(input_parser *ictx, const char *p, size_t n);
int input_osc_parse_colour(const char *p);
