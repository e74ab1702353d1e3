// ptydrive: runs a program in a pseudo-terminal of a given size, types keys
// at it, and renders everything it writes through libvterm, then prints the
// screen a user would see. Used by the end-to-end tests.
//
// usage: ptydrive [-aAcGmOPSx] [-o FILE] [-s COLSxROWS] [-t SECONDS] [-T TERM]
//                 [ACTIONS...] -- command [arguments...]
//
// Actions run in the order given:
//   -w TEXT       wait until TEXT is on the screen
//   -W TEXT       wait until TEXT is no longer on the screen
//   -K KEYS       type KEYS; escapes: \e \r \n \t \a \b \\ \xHH \NNN (octal)
//   -k FILE       type the bytes of FILE
//   -q MS         wait until the program has been quiet for MS milliseconds
//                 (typing and resizing count as activity: a wait after them
//                 lasts at least MS, so the program's answer is read)
//   -r COLSxROWS  resize the terminal (the program gets SIGWINCH)
//   -e            wait for the program to exit
//   -f FILE       wait until FILE exists (a test's signal to go on)
//   -p FILE       write the screen as printed at the end (with -a, -c and
//                 -O as given) to FILE, which appears whole
// After the actions ptydrive waits until the program is quiet for 50 ms
// (unless it already exited), prints the screen and hangs up the terminal.
//
// Output: one line per screen row, trailing blanks removed, then
//   -c  "cursor ROW,COL" (0-based) and "cursor hidden" when it is hidden
//   -a  one line per run of cells with non-default attributes:
//       "attr ROW,COL-COL bold italic underline blink reverse strike
//        fg=N|#rrggbb bg=N|#rrggbb" (only what is set)
//   -A  like -a, but only what can be seen: the second half of a wide
//       character shows the first half's attributes, and a blank cell
//       only its background, reverse, underline and strike-through
//   -O  "osc TEXT" for each operating system command the terminal does not
//       handle itself (such as 52, the clipboard), as libvterm parsed it
//   -x  "exit STATUS" or "signal NUMBER" once the program has ended
//   -S  the terminal announces synchronized output: a DECRQM query of
//       mode 2026 is answered "reset" (libvterm would say it has no such
//       mode); the mode's sequences themselves are ignored, as libvterm does
//   -P  the terminal speaks the progressive keyboard protocol: it keeps the
//       flag stack the program pushes (CSI > flags u), pops (CSI < n u) and
//       sets (CSI = flags ; how u), and answers CSI ? u with the flags;
//       printed at the end as "keyboard pushed=N depth=D flags=F" (pushes
//       seen, entries left, flags in force). The keys typed are as given:
//       a test types the reports such a terminal sends.
//   -G  the terminal says it joins grapheme clusters: a DECRQM query of
//       mode 2027 is answered "set" (libvterm itself still shows each
//       joined character in its own cells)
//   -m  "modes altscreen=0|1 mouse=0|1 paste=0|1 termios=same|changed":
//       the alternate screen, mouse reporting and bracketed paste as
//       libvterm has them, and whether the terminal's settings are those
//       it started with
// Options: -s size (default 80x24), -t timeout for each wait in seconds
// (default 10), -T the TERM given to the program (default xterm-256color),
// -o a file that receives every byte the program wrote as it arrives (for
// debugging, or for a test to follow what has been drawn so far).
//
// Exit status: 0 when every action completed, 2 when a wait timed out (the
// screen is still printed, the reason goes to standard error), 1 on usage
// or system errors.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>
#include <wchar.h>

#include <vterm.h>

namespace {

void
usage()
{
	fprintf(stderr,
	    "usage: ptydrive [-aAcGmOPSx] [-o FILE] [-s COLSxROWS] [-t SECONDS] [-T TERM] [ACTIONS...] "
	    "-- command [arguments...]\n"
	    "actions: -w TEXT (wait for), -W TEXT (wait until gone), -K KEYS (type), -k FILE "
	    "(type file),\n"
	    "         -q MS (wait for quiet), -r COLSxROWS (resize), -e (wait for exit),\n"
	    "         -f FILE (wait for FILE), -p FILE (screen to FILE)\n"
	    "key escapes: \\e \\r \\n \\t \\a \\b \\\\ \\xHH \\NNN\n");
	exit(1);
}

struct action {
	char kind;
	std::string arg;
};

struct driver {
	int master = -1;
	bool sync_output = false; // -S: answer DECRQM 2026 as a terminal that has it
	bool keyboard = false; // -P: speak the progressive keyboard protocol
	std::vector<int> keyboard_stack; // its flags, the last in force
	int keyboard_pushes = 0;
	bool join_clusters = false; // -G: answer DECRQM 2027 as set
	pid_t child = -1;
	bool exited = false;
	int status = 0;
	int rows = 24, cols = 80;
	VTerm *vt = nullptr;
	VTermScreen *vs = nullptr;
	bool cursor_visible = true;
	bool altscreen = false;
	int mouse = 0;
	bool capture_output = false; // terminal answers kept in captured
	std::string captured;
	struct termios start_tio {
	}, last_tio{};
	double timeout = 10;
	FILE *raw = nullptr; // copy of the program's output, or null
	std::string utf8_tail; // the start of a character the last read split
	std::vector<std::string> oscs; // commands libvterm left to us, in order
	std::chrono::steady_clock::time_point last_output = std::chrono::steady_clock::now();
};

bool
parse_size(const char *s, int *cols, int *rows)
{
	char *end;
	long c = strtol(s, &end, 10);
	if (*end != 'x' || c < 1 || c > 1000)
		return false;
	long r = strtol(end + 1, &end, 10);
	if (*end != '\0' || r < 1 || r > 1000)
		return false;
	*cols = static_cast<int>(c);
	*rows = static_cast<int>(r);
	return true;
}

std::string
unescape(const std::string &in)
{
	std::string out;
	for (size_t i = 0; i < in.size(); i++) {
		if (in[i] != '\\' || i + 1 == in.size()) {
			out.push_back(in[i]);
			continue;
		}
		char c = in[++i];
		switch (c) {
		case 'e':
			out.push_back('\033');
			break;
		case 'r':
			out.push_back('\r');
			break;
		case 'n':
			out.push_back('\n');
			break;
		case 't':
			out.push_back('\t');
			break;
		case 'a':
			out.push_back('\a');
			break;
		case 'b':
			out.push_back('\b');
			break;
		case '\\':
			out.push_back('\\');
			break;
		case 'x': {
			int v = 0, n = 0;
			while (n < 2 && i + 1 < in.size() &&
			    isxdigit(static_cast<unsigned char>(in[i + 1]))) {
				char h = in[++i];
				v = v * 16 +
				    (isdigit(static_cast<unsigned char>(h))
				            ? h - '0'
				            : (tolower(h) - 'a' + 10));
				n++;
			}
			out.push_back(static_cast<char>(v));
			break;
		}
		default:
			if (c >= '0' && c <= '7') {
				int v = c - '0', n = 1;
				while (n < 3 && i + 1 < in.size() && in[i + 1] >= '0' &&
				    in[i + 1] <= '7') {
					v = v * 8 + (in[++i] - '0');
					n++;
				}
				out.push_back(static_cast<char>(v));
			} else {
				out.push_back('\\');
				out.push_back(c);
			}
			break;
		}
	}
	return out;
}

void
encode_utf8(uint32_t cp, std::string *out)
{
	if (cp < 0x80)
		out->push_back(static_cast<char>(cp));
	else if (cp < 0x800) {
		out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
		out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
	} else if (cp < 0x10000) {
		out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
		out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
		out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
	} else {
		out->push_back(static_cast<char>(0xf0 | (cp >> 18)));
		out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
		out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
		out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
	}
}

// libvterm keeps the width of a wide character whose first half a narrow
// one overwrote; the column after such a cell is a blank of its own.
bool
cell_is_wide(const VTermScreenCell &cell)
{
	return cell.width == 2 && cell.chars[0] != 0 && wcwidth((wchar_t)cell.chars[0]) == 2;
}

std::vector<std::string>
screen_rows(driver *d, bool trim = true)
{
	std::vector<std::string> rows;
	for (int r = 0; r < d->rows; r++) {
		std::string line;
		for (int c = 0; c < d->cols; c++) {
			VTermScreenCell cell;
			VTermPos pos = { r, c };
			if (!vterm_screen_get_cell(d->vs, pos, &cell))
				break;
			if (cell.chars[0] == 0 || cell.chars[0] == (uint32_t)-1)
				line.push_back(' ');
			else {
				for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0;
				     i++)
					encode_utf8(cell.chars[i], &line);
			}
			if (cell_is_wide(cell))
				c++;
		}
		while (trim && !line.empty() && line.back() == ' ')
			line.pop_back();
		rows.push_back(line);
	}
	return rows;
}

bool
screen_contains(driver *d, const std::string &text)
{
	for (const auto &row : screen_rows(d, false)) {
		if (row.find(text) != std::string::npos)
			return true;
	}
	return false;
}

std::string
colour_text(const VTermColor &col)
{
	char buf[16];
	if (VTERM_COLOR_IS_INDEXED(&col))
		snprintf(buf, sizeof buf, "%u", col.indexed.idx);
	else
		snprintf(
		    buf, sizeof buf, "#%02x%02x%02x", col.rgb.red, col.rgb.green, col.rgb.blue);
	return buf;
}

// With visible, a blank shows no foreground (unless reversed), bold,
// italics or blinking.
std::string
attr_text(const VTermScreenCell &cell, bool visible = false)
{
	bool blank = visible && (cell.chars[0] == 0 || cell.chars[0] == ' ');
	std::string s;
	if (cell.attrs.bold && !blank)
		s += " bold";
	if (cell.attrs.italic && !blank)
		s += " italic";
	if (cell.attrs.underline)
		s += " underline";
	if (cell.attrs.blink && !blank)
		s += " blink";
	if (cell.attrs.reverse)
		s += " reverse";
	if (cell.attrs.strike)
		s += " strike";
	if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && (!blank || cell.attrs.reverse))
		s += " fg=" + colour_text(cell.fg);
	if (!VTERM_COLOR_IS_DEFAULT_BG(&cell.bg))
		s += " bg=" + colour_text(cell.bg);
	return s;
}

void
print_attrs(driver *d, bool visible)
{
	for (int r = 0; r < d->rows; r++) {
		std::string run;
		int start = 0;
		bool second_half = false; // the cell right of a wide character
		for (int c = 0; c <= d->cols; c++) {
			std::string a;
			if (c < d->cols) {
				VTermScreenCell cell;
				VTermPos pos = { r, c };
				vterm_screen_get_cell(d->vs, pos, &cell);
				if (second_half)
					a = run; // drawn by the first half
				else
					a = attr_text(cell, visible);
				second_half = visible && !second_half && cell_is_wide(cell);
			}
			if (a != run) {
				if (!run.empty())
					printf("attr %d,%d-%d%s\n", r, start, c - 1, run.c_str());
				run = a;
				start = c;
			}
		}
	}
}

int
settermprop(VTermProp prop, VTermValue *val, void *user)
{
	driver *d = static_cast<driver *>(user);
	if (prop == VTERM_PROP_CURSORVISIBLE)
		d->cursor_visible = val->boolean;
	else if (prop == VTERM_PROP_ALTSCREEN)
		d->altscreen = val->boolean;
	else if (prop == VTERM_PROP_MOUSE)
		d->mouse = val->number;
	return 1;
}

int
osc_fallback(const char *command, size_t cmdlen, void *user)
{
	static_cast<driver *>(user)->oscs.emplace_back(command, cmdlen);
	return 1;
}

void
write_all(int fd, const char *data, size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, data, len);
		if (n == -1) {
			if (errno == EAGAIN || errno == EINTR) {
				struct pollfd pfd = { fd, POLLOUT, 0 };
				poll(&pfd, 1, 100);
				continue;
			}
			return;
		}
		data += n;
		len -= static_cast<size_t>(n);
	}
}

// Terminal answers (device attributes and the like) go back to the program.
void
vterm_output(const char *s, size_t len, void *user)
{
	driver *d = static_cast<driver *>(user);
	if (d->capture_output)
		d->captured.append(s, len);
	else
		write_all(d->master, s, len);
}

// The settings of the terminal, kept while the master side is still open.
void
save_termios(driver *d)
{
	if (d->master != -1)
		tcgetattr(d->master, &d->last_tio);
}

void keyboard_protocol(driver *d, std::string *data);

bool
same_termios(const struct termios &a, const struct termios &b)
{
	return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
	    a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void
print_modes(driver *d)
{
	// libvterm sends the bracket that starts a paste only in that mode.
	d->capture_output = true;
	vterm_keyboard_start_paste(d->vt);
	vterm_keyboard_end_paste(d->vt);
	d->capture_output = false;
	bool paste = d->captured.find("\033[200~") != std::string::npos;
	printf("modes altscreen=%d mouse=%d paste=%d termios=%s\n", d->altscreen ? 1 : 0,
	    d->mouse != 0 ? 1 : 0, paste ? 1 : 0,
	    same_termios(d->start_tio, d->last_tio) ? "same" : "changed");
}

void
check_child(driver *d)
{
	if (d->exited)
		return;
	int status;
	if (waitpid(d->child, &status, WNOHANG) == d->child) {
		d->exited = true;
		d->status = status;
	}
}

// Reads what the program wrote, for at most wait_ms. Returns false at end
// of output.
// How many bytes at the end of data start a UTF-8 character that is not
// complete yet (0 when the last character is whole).
size_t
utf8_unfinished(const std::string &data)
{
	size_t n = data.size();
	for (size_t back = 1; back <= 3 && back <= n; back++) {
		unsigned char c = static_cast<unsigned char>(data[n - back]);
		if ((c & 0xc0) == 0x80)
			continue; // a continuation byte: look further back
		size_t need = (c & 0xe0) == 0xc0 ? 2
		    : (c & 0xf0) == 0xe0         ? 3
		    : (c & 0xf8) == 0xf0         ? 4
		                                 : 1;
		return need > back ? back : 0;
	}
	return 0;
}

bool
pump(driver *d, int wait_ms)
{
	if (d->master == -1)
		return false;
	struct pollfd pfd = { d->master, POLLIN, 0 };
	int n = poll(&pfd, 1, wait_ms);
	if (n <= 0)
		return true;
	char buf[65536];
	ssize_t got = read(d->master, buf, sizeof buf);
	if (got <= 0) {
		if (got == -1 && (errno == EAGAIN || errno == EINTR))
			return true;
		save_termios(d);
		close(d->master);
		d->master = -1;
		return false;
	}
	if (d->raw != nullptr) {
		fwrite(buf, 1, static_cast<size_t>(got), d->raw);
		fflush(d->raw); // tests read it while the program runs
	}
	// libvterm takes a character split between two writes for two broken
	// ones, so an unfinished UTF-8 sequence waits for the next read.
	std::string data = d->utf8_tail + std::string(buf, static_cast<size_t>(got));
	size_t keep = utf8_unfinished(data);
	d->utf8_tail = data.substr(data.size() - keep);
	data.resize(data.size() - keep);
	// Mode queries answered for modes libvterm does not know.
	struct mode_answer {
		bool on;
		std::string query, reply;
	};
	const mode_answer answers[] = {
		{ d->sync_output, "\033[?2026$p", "\033[?2026;2$y" },
		{ d->join_clusters, "\033[?2027$p", "\033[?2027;1$y" },
	};
	for (const auto &a : answers) {
		size_t at;
		while (a.on && (at = data.find(a.query)) != std::string::npos) {
			data.erase(at, a.query.size());
			write_all(d->master, a.reply.data(), a.reply.size());
		}
	}
	if (d->keyboard)
		keyboard_protocol(d, &data);
	vterm_input_write(d->vt, data.data(), data.size());
	vterm_screen_flush_damage(d->vs);
	d->last_output = std::chrono::steady_clock::now();
	return true;
}

// Takes the keyboard protocol's sequences out of data (whole ones, as
// written at once), keeps the flag stack and answers the query.
void
keyboard_protocol(driver *d, std::string *data)
{
	size_t at = 0;
	while ((at = data->find("\033[", at)) != std::string::npos) {
		size_t p = at + 2;
		if (p >= data->size() || strchr("<=>?", (*data)[p]) == nullptr) {
			at = p;
			continue;
		}
		char kind = (*data)[p++];
		std::vector<int> numbers(1, -1);
		while (
		    p < data->size() && (isdigit((unsigned char)(*data)[p]) || (*data)[p] == ';')) {
			if ((*data)[p] == ';')
				numbers.push_back(-1);
			else
				numbers.back() = (numbers.back() < 0 ? 0 : numbers.back() * 10) +
				    ((*data)[p] - '0');
			p++;
		}
		if (p >= data->size() || (*data)[p] != 'u') {
			at = p;
			continue;
		}
		std::vector<int> &st = d->keyboard_stack;
		int first = numbers[0];
		if (kind == '>') {
			st.push_back(first < 0 ? 0 : first);
			d->keyboard_pushes++;
		} else if (kind == '<') {
			for (int n = first < 1 ? 1 : first; n > 0 && !st.empty(); n--)
				st.pop_back();
		} else if (kind == '=') {
			if (st.empty())
				st.push_back(0);
			int how = numbers.size() > 1 && numbers[1] > 0 ? numbers[1] : 1;
			int flags = first < 0 ? 0 : first;
			st.back() = how == 1 ? flags
			    : how == 2       ? (st.back() | flags)
			                     : (st.back() & ~flags);
		} else {
			char reply[32];
			int n =
			    snprintf(reply, sizeof reply, "\033[?%du", st.empty() ? 0 : st.back());
			write_all(d->master, reply, static_cast<size_t>(n));
		}
		data->erase(at, p + 1 - at);
	}
}

double
seconds_since(std::chrono::steady_clock::time_point t)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Runs until cond holds; false on timeout.
template <typename F>
bool
wait_until(driver *d, F cond)
{
	auto start = std::chrono::steady_clock::now();
	for (;;) {
		if (cond())
			return true;
		if (seconds_since(start) > d->timeout)
			return false;
		if (!pump(d, 20)) {
			check_child(d);
			if (cond())
				return true;
			if (d->exited)
				return false;
			usleep(10000);
		}
		check_child(d);
	}
}

void
wait_quiet(driver *d, int ms)
{
	auto start = std::chrono::steady_clock::now();
	while (d->master != -1 && seconds_since(d->last_output) * 1000 < ms &&
	    seconds_since(start) < d->timeout)
		pump(d, 10);
}

} // namespace

int
main(int argc, char **argv)
{
	setlocale(LC_CTYPE, "C.UTF-8");
	driver d;
	bool show_cursor = false, show_attrs = false, show_exit = false, visible_attrs = false;
	bool show_osc = false, show_modes = false;
	std::string term = "xterm-256color";
	std::vector<action> actions;
	int opt;
	while ((opt = getopt(argc, argv, "+aAcGmOPSxo:s:t:T:w:W:K:k:q:r:ef:p:")) != -1) {
		switch (opt) {
		case 'a':
			show_attrs = true;
			break;
		case 'A':
			show_attrs = visible_attrs = true;
			break;
		case 'c':
			show_cursor = true;
			break;
		case 'm':
			show_modes = true;
			break;
		case 'O':
			show_osc = true;
			break;
		case 'x':
			show_exit = true;
			break;
		case 'S':
			d.sync_output = true;
			break;
		case 'P':
			d.keyboard = true;
			break;
		case 'G':
			d.join_clusters = true;
			break;
		case 'o':
			d.raw = fopen(optarg, "wb");
			if (d.raw == nullptr) {
				fprintf(stderr, "ptydrive: %s: %s\n", optarg, strerror(errno));
				return 1;
			}
			break;
		case 's':
			if (!parse_size(optarg, &d.cols, &d.rows))
				usage();
			break;
		case 't':
			d.timeout = atof(optarg);
			break;
		case 'T':
			term = optarg;
			break;
		case 'w':
		case 'W':
		case 'K':
		case 'k':
		case 'q':
		case 'r':
		case 'f':
		case 'p':
			actions.push_back({ static_cast<char>(opt), optarg });
			break;
		case 'e':
			actions.push_back({ 'e', "" });
			break;
		default:
			usage();
		}
	}
	if (optind >= argc)
		usage();

	d.vt = vterm_new(d.rows, d.cols);
	vterm_set_utf8(d.vt, 1);
	vterm_output_set_callback(d.vt, vterm_output, &d);
	d.vs = vterm_obtain_screen(d.vt);
	static VTermScreenCallbacks callbacks;
	callbacks.settermprop = settermprop;
	vterm_screen_set_callbacks(d.vs, &callbacks, &d);
	static VTermParserCallbacks fallbacks;
	fallbacks.osc = osc_fallback;
	vterm_screen_set_unrecognised_fallbacks(d.vs, &fallbacks, &d);
	vterm_screen_enable_altscreen(d.vs, 1);
	vterm_screen_reset(d.vs, 1);

	struct winsize ws = {};
	ws.ws_row = static_cast<unsigned short>(d.rows);
	ws.ws_col = static_cast<unsigned short>(d.cols);
	int slave = -1;
	if (openpty(&d.master, &slave, nullptr, nullptr, &ws) != 0) {
		perror("ptydrive: openpty");
		return 1;
	}
	tcgetattr(slave, &d.start_tio);
	d.last_tio = d.start_tio;
	d.child = fork();
	if (d.child == -1) {
		perror("ptydrive: fork");
		return 1;
	}
	if (d.child == 0) {
		close(d.master);
		if (login_tty(slave) != 0)
			_exit(127);
		setenv("TERM", term.c_str(), 1);
		execvp(argv[optind], argv + optind);
		fprintf(stderr, "ptydrive: %s: %s\n", argv[optind], strerror(errno));
		_exit(127);
	}
	close(slave);
	fcntl(d.master, F_SETFL, fcntl(d.master, F_GETFL) | O_NONBLOCK);

	// The screen on standard output.
	auto print_screen = [&] {
		for (const auto &row : screen_rows(&d))
			printf("%s\n", row.c_str());
		if (show_cursor) {
			VTermPos pos;
			vterm_state_get_cursorpos(vterm_obtain_state(d.vt), &pos);
			printf("cursor %d,%d\n", pos.row, pos.col);
			if (!d.cursor_visible)
				printf("cursor hidden\n");
		}
		if (show_attrs)
			print_attrs(&d, visible_attrs);
		if (show_osc) {
			for (const auto &osc : d.oscs)
				printf("osc %s\n", osc.c_str());
		}
	};
	int result = 0;
	for (const auto &a : actions) {
		bool ok = true;
		switch (a.kind) {
		case 'w':
			ok = wait_until(&d, [&] { return screen_contains(&d, a.arg); });
			break;
		case 'W':
			ok = wait_until(&d, [&] { return !screen_contains(&d, a.arg); });
			break;
		case 'K': {
			std::string keys = unescape(a.arg);
			if (d.master != -1)
				write_all(d.master, keys.data(), keys.size());
			d.last_output = std::chrono::steady_clock::now();
			break;
		}
		case 'k': {
			FILE *f = fopen(a.arg.c_str(), "rb");
			if (f == nullptr) {
				fprintf(
				    stderr, "ptydrive: %s: %s\n", a.arg.c_str(), strerror(errno));
				return 1;
			}
			std::string data;
			char buf[4096];
			size_t n;
			while ((n = fread(buf, 1, sizeof buf, f)) > 0)
				data.append(buf, n);
			fclose(f);
			if (d.master != -1)
				write_all(d.master, data.data(), data.size());
			d.last_output = std::chrono::steady_clock::now();
			break;
		}
		case 'q':
			wait_quiet(&d, atoi(a.arg.c_str()));
			break;
		case 'f':
			ok = wait_until(&d, [&] { return access(a.arg.c_str(), F_OK) == 0; });
			break;
		case 'p': {
			std::string part = a.arg + ".part";
			int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			if (fd == -1) {
				fprintf(
				    stderr, "ptydrive: %s: %s\n", part.c_str(), strerror(errno));
				return 1;
			}
			fflush(stdout);
			int saved = dup(STDOUT_FILENO);
			dup2(fd, STDOUT_FILENO);
			print_screen();
			fflush(stdout);
			dup2(saved, STDOUT_FILENO);
			close(saved);
			close(fd);
			rename(part.c_str(), a.arg.c_str());
			break;
		}
		case 'r':
			if (!parse_size(a.arg.c_str(), &d.cols, &d.rows))
				usage();
			vterm_set_size(d.vt, d.rows, d.cols);
			ws.ws_row = static_cast<unsigned short>(d.rows);
			ws.ws_col = static_cast<unsigned short>(d.cols);
			if (d.master != -1)
				ioctl(d.master, TIOCSWINSZ, &ws);
			d.last_output = std::chrono::steady_clock::now();
			break;
		case 'e':
			ok = wait_until(&d, [&] {
				check_child(&d);
				return d.exited;
			});
			// Take whatever is still buffered in the terminal.
			while (pump(&d, 0) && d.master != -1 && seconds_since(d.last_output) < 0.05)
				;
			break;
		}
		if (!ok) {
			fprintf(stderr, "ptydrive: timed out on -%c %s\n", a.kind, a.arg.c_str());
			result = 2;
			break;
		}
	}
	check_child(&d);
	if (!d.exited)
		wait_quiet(&d, 50);

	print_screen();
	if (show_modes) {
		save_termios(&d);
		print_modes(&d);
	}
	if (d.keyboard)
		printf("keyboard pushed=%d depth=%zu flags=%d\n", d.keyboard_pushes,
		    d.keyboard_stack.size(),
		    d.keyboard_stack.empty() ? 0 : d.keyboard_stack.back());

	// Hang up the terminal and collect the program.
	if (d.master != -1)
		close(d.master);
	d.master = -1;
	if (!d.exited) {
		kill(d.child, SIGHUP);
		for (int i = 0; i < 200 && !d.exited; i++) {
			check_child(&d);
			if (!d.exited)
				usleep(10000);
		}
		if (!d.exited) {
			kill(d.child, SIGKILL);
			waitpid(d.child, &d.status, 0);
			d.exited = true;
		}
	}
	if (show_exit) {
		if (WIFEXITED(d.status))
			printf("exit %d\n", WEXITSTATUS(d.status));
		else if (WIFSIGNALED(d.status))
			printf("signal %d\n", WTERMSIG(d.status));
	}
	if (d.raw != nullptr)
		fclose(d.raw);
	vterm_free(d.vt);
	return result;
}
