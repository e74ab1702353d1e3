// Terminal descriptions: the fixed table of capabilities the server draws
// with, read from terminfo in the client and sent to the server as
// name=value strings, rebuilt there into a tty_description, changed by the
// user's overrides and completed by named features.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

struct client_tty;

enum tty_code_type {
	TTYCODE_NONE,
	TTYCODE_STRING,
	TTYCODE_NUMBER,
	TTYCODE_FLAG,
};

// Indexes into the capability table; named after the capability itself
// (terminfo spelling, so kend and kEND stay distinct).
enum tty_code_code {
	TTYC_acsc,
	TTYC_am,
	TTYC_AX,
	TTYC_bce,
	TTYC_bel,
	TTYC_Bidi,
	TTYC_blink,
	TTYC_bold,
	TTYC_civis,
	TTYC_clear,
	TTYC_Clmg,
	TTYC_Cmg,
	TTYC_cnorm,
	TTYC_colors,
	TTYC_Cr,
	TTYC_Cs,
	TTYC_csr,
	TTYC_cub,
	TTYC_cub1,
	TTYC_cud,
	TTYC_cud1,
	TTYC_cuf,
	TTYC_cuf1,
	TTYC_cup,
	TTYC_cuu,
	TTYC_cuu1,
	TTYC_cvvis,
	TTYC_dch,
	TTYC_dch1,
	TTYC_dim,
	TTYC_dl,
	TTYC_dl1,
	TTYC_Dsbp,
	TTYC_Dseks,
	TTYC_Dsfcs,
	TTYC_Dsmg,
	TTYC_E3,
	TTYC_ech,
	TTYC_ed,
	TTYC_el,
	TTYC_el1,
	TTYC_enacs,
	TTYC_Enbp,
	TTYC_Eneks,
	TTYC_Enfcs,
	TTYC_Enmg,
	TTYC_fsl,
	TTYC_home,
	TTYC_hpa,
	TTYC_ich,
	TTYC_ich1,
	TTYC_il,
	TTYC_il1,
	TTYC_indn,
	TTYC_invis,
	TTYC_kcbt,
	TTYC_kcub1,
	TTYC_kcud1,
	TTYC_kcuf1,
	TTYC_kcuu1,
	TTYC_kDC,
	TTYC_kDC3,
	TTYC_kDC4,
	TTYC_kDC5,
	TTYC_kDC6,
	TTYC_kDC7,
	TTYC_kdch1,
	TTYC_kDN,
	TTYC_kDN3,
	TTYC_kDN4,
	TTYC_kDN5,
	TTYC_kDN6,
	TTYC_kDN7,
	TTYC_kend,
	TTYC_kEND,
	TTYC_kEND3,
	TTYC_kEND4,
	TTYC_kEND5,
	TTYC_kEND6,
	TTYC_kEND7,
	TTYC_kf1,
	TTYC_kf10,
	TTYC_kf11,
	TTYC_kf12,
	TTYC_kf13,
	TTYC_kf14,
	TTYC_kf15,
	TTYC_kf16,
	TTYC_kf17,
	TTYC_kf18,
	TTYC_kf19,
	TTYC_kf2,
	TTYC_kf20,
	TTYC_kf21,
	TTYC_kf22,
	TTYC_kf23,
	TTYC_kf24,
	TTYC_kf25,
	TTYC_kf26,
	TTYC_kf27,
	TTYC_kf28,
	TTYC_kf29,
	TTYC_kf3,
	TTYC_kf30,
	TTYC_kf31,
	TTYC_kf32,
	TTYC_kf33,
	TTYC_kf34,
	TTYC_kf35,
	TTYC_kf36,
	TTYC_kf37,
	TTYC_kf38,
	TTYC_kf39,
	TTYC_kf4,
	TTYC_kf40,
	TTYC_kf41,
	TTYC_kf42,
	TTYC_kf43,
	TTYC_kf44,
	TTYC_kf45,
	TTYC_kf46,
	TTYC_kf47,
	TTYC_kf48,
	TTYC_kf49,
	TTYC_kf5,
	TTYC_kf50,
	TTYC_kf51,
	TTYC_kf52,
	TTYC_kf53,
	TTYC_kf54,
	TTYC_kf55,
	TTYC_kf56,
	TTYC_kf57,
	TTYC_kf58,
	TTYC_kf59,
	TTYC_kf6,
	TTYC_kf60,
	TTYC_kf61,
	TTYC_kf62,
	TTYC_kf63,
	TTYC_kf7,
	TTYC_kf8,
	TTYC_kf9,
	TTYC_kHOM,
	TTYC_kHOM3,
	TTYC_kHOM4,
	TTYC_kHOM5,
	TTYC_kHOM6,
	TTYC_kHOM7,
	TTYC_khome,
	TTYC_kIC,
	TTYC_kIC3,
	TTYC_kIC4,
	TTYC_kIC5,
	TTYC_kIC6,
	TTYC_kIC7,
	TTYC_kich1,
	TTYC_kind,
	TTYC_kLFT,
	TTYC_kLFT3,
	TTYC_kLFT4,
	TTYC_kLFT5,
	TTYC_kLFT6,
	TTYC_kLFT7,
	TTYC_kmous,
	TTYC_knp,
	TTYC_kNXT,
	TTYC_kNXT3,
	TTYC_kNXT4,
	TTYC_kNXT5,
	TTYC_kNXT6,
	TTYC_kNXT7,
	TTYC_kpp,
	TTYC_kPRV,
	TTYC_kPRV3,
	TTYC_kPRV4,
	TTYC_kPRV5,
	TTYC_kPRV6,
	TTYC_kPRV7,
	TTYC_kri,
	TTYC_kRIT,
	TTYC_kRIT3,
	TTYC_kRIT4,
	TTYC_kRIT5,
	TTYC_kRIT6,
	TTYC_kRIT7,
	TTYC_kUP,
	TTYC_kUP3,
	TTYC_kUP4,
	TTYC_kUP5,
	TTYC_kUP6,
	TTYC_kUP7,
	TTYC_Ms,
	TTYC_ol,
	TTYC_op,
	TTYC_Rect,
	TTYC_rev,
	TTYC_RGB,
	TTYC_ri,
	TTYC_rin,
	TTYC_rmacs,
	TTYC_rmcup,
	TTYC_rmkx,
	TTYC_Se,
	TTYC_setab,
	TTYC_setaf,
	TTYC_setal,
	TTYC_setrgbb,
	TTYC_setrgbf,
	TTYC_Setulc,
	TTYC_sgr0,
	TTYC_sitm,
	TTYC_smacs,
	TTYC_smcup,
	TTYC_smkx,
	TTYC_Smol,
	TTYC_smso,
	TTYC_smul,
	TTYC_Smulx,
	TTYC_smxx,
	TTYC_Ss,
	TTYC_Swd,
	TTYC_Sync,
	TTYC_Tc,
	TTYC_tsl,
	TTYC_U8,
	TTYC_vpa,
	TTYC_XT,
	TTYC_COUNT,
};

struct tty_code_entry {
	const char *name;
	tty_code_type type;
};
extern const tty_code_entry tty_capability_table[TTYC_COUNT];

// One capability of one term: absent (TTYCODE_NONE) or a value of its type.
struct tty_code {
	tty_code_type type = TTYCODE_NONE;
	std::string string;
	int number = 0;
	bool flag = false;
};

// Term flags.
constexpr int DESC_256 = 0x1;
constexpr int NOAM = 0x2;
constexpr int DECSLRM = 0x4;
constexpr int DECFRA = 0x8;
constexpr int RGBCOLOURS = 0x10;
constexpr int DESC_VT100 = 0x20;
constexpr int DESC_KITTY_KEYS = 0x40; // speaks the progressive keyboard protocol

// What one client's terminal understands. Held by the process-wide list
// from tty_description_build to tty_description_release, which the client's
// terminal record calls when it lets its description go.
struct tty_description {
	std::string name;
	client_tty *tty = nullptr;
	int features = 0; // bit i: row i of the feature table applied
	unsigned char acs[256][2] = {}; // VT100 key -> the terminal's byte
	tty_code codes[TTYC_COUNT];
	int flags = 0;
};

// Client side: reads the terminfo entry for name on fd into name=value
// strings, one per capability present. False with *cause on failure.
// The terminal description of vorn's own (terminfo/vorn.terminfo), given to
// the programs in panes when the terminfo database has it.
inline constexpr const char *PANE_TERMINAL_NAME = "vorn-256color";
// Whether the terminfo database has an entry for name.
bool tty_description_exists(const char *name);
bool tty_description_read(
    const char *name, int fd, std::vector<std::string> *caps, std::string *cause);

// Server side: builds a term from the client's list and feature bits (which
// the terminal-features option can extend). Null with *cause on failure.
tty_description *tty_description_build(client_tty *tty, const char *name,
    const std::vector<std::string> &caps, int *features, std::string *cause);
void tty_description_release(tty_description *term);
// Every term of the process, oldest first.
const std::vector<std::unique_ptr<tty_description>> &tty_description_list();

void tty_description_override(tty_description *term, std::string_view text, bool quiet);
void tty_description_apply_overrides(tty_description *term);

bool tty_cap_present(const tty_description *term, tty_code_code code);
const char *tty_cap_string(const tty_description *term, tty_code_code code);
int tty_cap_number(const tty_description *term, tty_code_code code);
bool tty_cap_flag(const tty_description *term, tty_code_code code);
// Expansions through terminfo's tparm ("" when the capability is absent).
std::string tty_cap_format1(const tty_description *term, tty_code_code code, int a);
std::string tty_cap_format2(const tty_description *term, tty_code_code code, int a, int b);
std::string tty_cap_format3(const tty_description *term, tty_code_code code, int a, int b, int c);
std::string tty_cap_format_s(const tty_description *term, tty_code_code code, const char *a);
std::string tty_cap_format_ss(
    const tty_description *term, tty_code_code code, const char *a, const char *b);

unsigned tty_cap_count();
std::string tty_cap_describe(const tty_description *term, unsigned index);

// Splits override or feature text into fields at ":" ("::" is a literal
// colon); stops at a field longer than 8,191 characters.
std::vector<std::string> tty_split_fields(std::string_view text);
