#include "core/conf.h"
#include "core/conf_options.h"
#include "core/file_broker.h"
#include "core/hooks.h"
#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads lines from a descriptor: carriage returns dropped, a line feed ends
// a line and a line longer than LINE_LIMIT characters is cut, its rest
// becoming the next line.
constexpr size_t LINE_LIMIT = 16383;

// The file's bytes pass through BUF and each line through a secret_text:
// lines may hold secrets, so both are wiped once read.
struct line_source {
	int fd = -1;
	char buf[4096];
	size_t len = 0, pos = 0;
	bool eof = false;
	~line_source() { OPENSSL_cleanse(buf, sizeof buf); }
};

// Next byte, or -1 at end of input.
int source_byte(line_source *s)
{
	if (s->pos == s->len) {
		if (s->eof)
			return -1;
		ssize_t n;
		do
			n = read(s->fd, s->buf, sizeof s->buf);
		while (n < 0 && errno == EINTR);
		if (n <= 0) {
			s->eof = true;
			return -1;
		}
		s->len = (size_t)n;
		s->pos = 0;
	}
	return (unsigned char)s->buf[s->pos++];
}

// False at end of input with nothing read.
bool source_line(line_source *s, secret_text *line)
{
	line->clear();
	bool any = false;
	for (;;) {
		int c = source_byte(s);
		if (c < 0)
			return any;
		any = true;
		if (c == '\r')
			continue;
		if (c == '\n')
			return true;
		char ch = (char)c;
		line->append(std::string_view(&ch, 1));
		if (line->size() == LINE_LIMIT)
			return true;
	}
}

bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s)
{
	while (!s.empty() && is_space(s.front()))
		s.remove_prefix(1);
	while (!s.empty() && is_space(s.back()))
		s.remove_suffix(1);
	return s;
}

// Parses "-fd" text: a whole decimal number.
bool fd_number(const char *text, int *fd)
{
	if (!*text)
		return false;
	long v = 0;
	for (const char *p = text; *p; p++) {
		if (*p < '0' || *p > '9' || v > 100000000)
			return false;
		v = v * 10 + (*p - '0');
	}
	*fd = (int)v;
	return true;
}

// The line as it appears in error messages; the values of secret options
// are not shown, nor those of unknown keywords, which may be misspelled
// secret ones.
std::string line_for_message(std::string_view line, const conf_option *opt)
{
	if (opt && !(opt->flags & CONF_OPT_SECRET))
		return std::string(line);
	size_t eq = line.find('=');
	return std::string(line.substr(0, eq + 1)) + " ********";
}

} // namespace

// Collecting the files a configuration names: the values of the keywords
// that name files, and the files of included directories (read in turn).
static void file_named(conf_reader *r, std::string_view keyword, std::string_view value)
{
	const conf_option *opt = conf_option_find(keyword, true);
	if (!opt)
		return;
	if (opt->flags & CONF_OPT_FILE)
		r->files->push_back(conf_path(value));
	else if ((opt->flags & CONF_OPT_LOG_FILE) && r->log_file)
		*r->log_file = value;
	else if (opt->flags & CONF_OPT_INCLUDE)
		opt->parse(r, value);
}

void conf_named_files(const char *name, std::vector<std::string> *files, std::string *log_file)
{
	conf_reader r;
	r.files = files;
	r.log_file = log_file;
	files->push_back(name);
	conf_read_into(&r, name, CONF_FILE);
}

// Opens a section named NAME after the current one.
static int section_open(conf_reader *r, const std::string &name, const char *file, int line)
{
	if (hooks().check_section && hooks().check_section(r->section, false))
		return 1;
	SERVICE_OPTIONS *s = conf_section_create(r->set->defaults, name.c_str());
	r->section->next = s;
	r->section = s;
	conf_where_set(s, "[", file, line);
	conf_settings_digest_add(s, "[", name);
	r->set->section_count++;
	log_message(LOG_INFO, "Initializing service [%s]", name.c_str());
	return 0;
}

int conf_read_into(conf_reader *r, const char *name, int mode)
{
	line_source src;
	bool close_fd = true;
	if (mode == CONF_FD) {
		if (!fd_number(name, &src.fd)) {
			log_message(LOG_ERR, "Invalid file descriptor number");
			conf_print_syntax();
			return 1;
		}
		close_fd = false;
	} else {
		src.fd = file_open_read(name);
	}
	if (src.fd < 0 || (mode == CONF_FD && fcntl(src.fd, F_GETFD) < 0)) {
		log_errno(("Cannot open configuration file " + std::string(name)).c_str());
		if (mode != CONF_RELOAD)
			conf_print_syntax();
		return 1;
	}
	// Collecting the names of files is no reading of the configuration.
	int notice = r->files ? LOG_DEBUG : LOG_NOTICE;
	log_message(notice, "Reading configuration from %s %s",
	    mode == CONF_FD ? "descriptor" : "file", name);

	secret_text raw;
	int line_no = 0;
	int rc = 0;
	while (source_line(&src, &raw)) {
		std::string_view line = raw.view();
		if (line_no == 0) {
			if (line.substr(0, 3) == "\xef\xbb\xbf") {
				line.remove_prefix(3);
				log_message(notice, "UTF-8 byte order mark detected");
			} else {
				log_message(notice, "UTF-8 byte order mark not detected");
			}
		}
		line = trim(line);
		line_no++;
		// Text after a NUL byte is not part of the line.
		line = line.substr(0, line.find('\0'));
		if (line.empty() || line[0] == '#' || line[0] == ';')
			continue;
		if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
			if (r->files)
				continue;
			if (section_open(r, std::string(line.substr(1, line.size() - 2)), name, line_no)) {
				rc = 1;
				break;
			}
			continue;
		}
		size_t eq = line.find('=');
		if (r->files) {
			if (eq != std::string_view::npos)
				file_named(r, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
			continue;
		}
		if (eq == std::string_view::npos) {
			log_message(LOG_ERR, "%s:%d: \"%.*s\": No '=' found", name, line_no,
			    (int)line.size(), line.data());
			rc = 1;
			break;
		}
		std::string_view keyword = trim(line.substr(0, eq));
		std::string_view value = trim(line.substr(eq + 1));
		const conf_option *opt = conf_option_find(keyword, r->section == r->set->defaults);
		const char *error = opt ? opt->parse(r, value) : "Specified option name is not valid here";
		if (error) {
			// A keyword known elsewhere (a global one in a section) is no secret.
			std::string shown =
			    line_for_message(line, opt ? opt : conf_option_find(keyword, true));
			if (r->section == r->set->defaults)
				log_message(LOG_ERR, "%s:%d: \"%s\": %s", name, line_no, shown.c_str(), error);
			else
				log_message(LOG_ERR, "Service [%s]: %s:%d: \"%s\": %s",
				    r->section->servname.c_str(), name, line_no, shown.c_str(), error);
			rc = 1;
			break;
		}
		if (opt->flags & CONF_OPT_TARGET)
			conf_where_add(r->section, opt->name, name, line_no);
		else
			conf_where_set(r->section, opt->name, name, line_no);
		// Where a section listens changes none of its rules: the daemons
		// of a fleet, each on its own address, share their sessions.
		if (opt->scope == CONF_SCOPE_SERVICE && strcmp(opt->name, "accept") != 0)
			conf_settings_digest_add(r->section, opt->name, value);
	}
	if (close_fd)
		close(src.fd);
	return rc;
}

int conf_read(const char *name, conf_mode mode)
{
	conf_reader r;
	r.set = &conf_new;
	r.section = conf_new.defaults;
	while (r.section && r.section->next)
		r.section = r.section->next;
	return conf_read_into(&r, name, mode);
}
