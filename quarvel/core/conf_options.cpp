/*
 * Turns each configuration keyword and its value into stored settings. option_table maps every
 * keyword, and an optional alias, to a scope, option flags, help text, a parser and an optional
 * help printer. conf_option_find picks the entry, skipping global entries when they are not
 * allowed, and the caller then runs its parser on a conf_reader whose section is the service being
 * filled and whose set holds the daemon-wide options. Every parser returns nullptr on success or
 * an error message for the caller to report. Most parsers write straight into the options, so a
 * later line replaces an earlier value, while list options append; include re-enters
 * conf_read_into for each file it finds.
 */
#include "core/conf_options.h"

#include "core/access_log.h"
#include "core/conf.h"
#include "core/conf_names.h"
#include "core/dest_pattern.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/ticket_key_file.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <grp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

// Messages shared by several parsers. They are returned as the failure result, never as a status
// code.
static const char *const BOOL_ERROR = "The argument needs to be either 'yes' or 'no'";
static const char *const PORT_ERROR = "Port number out of range (1 to 65535)";
static const char *const SERVICE_ERROR = "Unknown TCP service: the port needs to be a number or a service name";

// Service options being filled. This is the defaults section while the reader is in the global
// part.
static SERVICE_OPTIONS *sec(conf_reader *r)
{
	return r->section;
}

// Daemon-wide options of the set being read. These are distinct from the per-service defaults.
static DAEMON_OPTIONS *glob(conf_reader *r)
{
	return &r->set->options;
}

// True while the current section is the set's defaults section. parse_debug accepts a syslog
// facility only there.
static bool in_global_section(conf_reader *r)
{
	return r->section == r->set->defaults;
}

// "yes"/"no" into *OUT; false for anything else.
static bool yes_no(std::string_view v, bool *out)
{
	// Any value other than these two words leaves *out untouched and reports failure.
	if (conf_iequal(v, "yes"))
		*out = true;
	else if (conf_iequal(v, "no"))
		*out = false;
	else
		return false;
	return true;
}

// Sets or clears one DAEMON_* bit in the global flags. Other bits are kept.
static const char *flag_daemon(conf_reader *r, std::string_view v, unsigned bit)
{
	bool on;
	if (!yes_no(v, &on))
		return BOOL_ERROR;
	glob(r)->flags = on ? glob(r)->flags | bit : glob(r)->flags & ~bit;
	return nullptr;
}

// Same as flag_daemon, but for the SF_* flags of the current section.
static const char *flag_section(conf_reader *r, std::string_view v, uint32_t bit)
{
	bool on;
	if (!yes_no(v, &on))
		return BOOL_ERROR;
	sec(r)->flags = on ? sec(r)->flags | bit : sec(r)->flags & ~bit;
	return nullptr;
}

// Sets BITS on yes and clears CLEAR_BITS on no.
static const char *flag_pair(conf_reader *r, std::string_view v, uint32_t bits,
    uint32_t clear_bits)
{
	// The two masks differ so that "yes" can switch on the bits an option depends on, while "no"
	// removes only the option's own bit. For example, requireCert = no clears SF_REQUIRE_CERT but
	// leaves SF_REQUEST_CERT set.
	bool on;
	if (!yes_no(v, &on))
		return BOOL_ERROR;
	sec(r)->flags = on ? sec(r)->flags | bits : sec(r)->flags & ~clear_bits;
	return nullptr;
}

// Range-checked integer. On failure *out keeps its old value and ERROR is returned. The caller
// must keep MIN and MAX within int, because the result is narrowed.
static const char *int_value(std::string_view v, long long min, long long max, int *out,
    const char *error)
{
	long long n;
	if (!conf_number(v, min, max, &n))
		return error;
	*out = (int)n;
	return nullptr;
}

// Accepts only 0 to LLONG_MAX, so a negative value is rejected rather than wrapped into a huge
// uint64_t.
static const char *u64_value(std::string_view v, uint64_t *out, const char *error)
{
	long long n;
	if (!conf_number(v, 0, LLONG_MAX, &n))
		return error;
	*out = (uint64_t)n;
	return nullptr;
}

// Looks the name up in conf_version_names without regard to case and stores the table's number as
// an int.
static const char *version_value(std::string_view v, int *out)
{
	uint64_t n;
	if (!conf_name_find(conf_version_names(), v, &n))
		return "Invalid protocol version";
	*out = (int)n;
	return nullptr;
}

// Generic operations for the many options that only store their value.
template <auto field>
static const char *set_text(conf_reader *r, std::string_view v)
{
	// FIELD is any member that can be assigned from a string_view. No check is done; later lines
	// replace earlier ones.
	sec(r)->*field = v;
	return nullptr;
}

template <std::string DAEMON_OPTIONS::*field>
static const char *set_global_text(conf_reader *r, std::string_view v)
{
	// Makes an explicit copy into a std::string member of the daemon options.
	glob(r)->*field = std::string(v);
	return nullptr;
}

// A file or directory name; a relative one is made absolute now.
template <std::string SERVICE_OPTIONS::*field>
static const char *set_path(conf_reader *r, std::string_view v)
{
	// conf_path resolves a relative name against the reading context at parse time, not when the
	// file is later opened.
	sec(r)->*field = conf_path(v);
	return nullptr;
}

template <TEXT_LIST SERVICE_OPTIONS::*field>
static const char *add_text(conf_reader *r, std::string_view v)
{
	(sec(r)->*field).texts.emplace_back(v);
	return nullptr;
}

// One instantiation per SF_* bit lets option_table point at a plain function for each yes/no
// option.
template <uint32_t bit> static const char *set_flag(conf_reader *r, std::string_view v)
{
	return flag_section(r, v, bit);
}

// Global options

static const char *parse_compression(conf_reader *r, std::string_view v)
{
	// Stored as small codes, 1 for deflate and 2 for zlib. Any other name is an error and leaves
	// the setting alone.
	if (conf_iequal(v, "deflate"))
		glob(r)->compression = 1;
	else if (conf_iequal(v, "zlib"))
		glob(r)->compression = 2;
	else
		return "Specified compression type is not available";
	return nullptr;
}

static const char *parse_fips(conf_reader *r, std::string_view v)
{
	// The value is checked here as well as inside flag_daemon, because "no" must be refused before
	// any bit changes.
	bool on;
	if (!yes_no(v, &on))
		return BOOL_ERROR;
	// A system already running OpenSSL in FIPS mode by default properties cannot be switched out
	// of it by this option.
	if (!on && EVP_default_properties_is_fips_enabled(nullptr))
		return "Failed to override system-wide FIPS mode";
	// Re-parses V, which is known to be yes or no by now.
	return flag_daemon(r, v, DAEMON_FIPS);
}

static const char *parse_foreground(conf_reader *r, std::string_view v)
{
	unsigned &f = glob(r)->flags;
	// "quiet" keeps the daemon in the foreground but turns stderr logging off; "yes" turns both
	// on.
	if (conf_iequal(v, "yes"))
		f |= DAEMON_FOREGROUND | DAEMON_LOG_STDERR;
	else if (conf_iequal(v, "quiet"))
		f = (f | DAEMON_FOREGROUND) & ~DAEMON_LOG_STDERR;
	else if (conf_iequal(v, "no"))
		f &= ~(DAEMON_FOREGROUND | DAEMON_LOG_STDERR);
	else
		return "The argument needs to be either 'yes', 'quiet' or 'no'";
	return nullptr;
}

static const char *parse_log(conf_reader *r, std::string_view v)
{
	// Codes 1 for append and 2 for overwrite. Other words leave log_file_mode unchanged.
	if (conf_iequal(v, "append"))
		glob(r)->log_file_mode = 1;
	else if (conf_iequal(v, "overwrite"))
		glob(r)->log_file_mode = 2;
	else
		return "The argument needs to be either 'append' or 'overwrite'";
	return nullptr;
}

// "[host:]port" or a Unix socket's path, resolved now so that -check
// names a bad one.
static const char *parse_metrics(conf_reader *r, std::string_view v)
{
	// An empty value removes a metrics endpoint set by an earlier line.
	if (v.empty()) {
		glob(r)->metrics.clear(); // no endpoint
		return nullptr;
	}
	if (!endpoint_port_valid(v, false))
		return PORT_ERROR;
	// A resolver result of zero or below is treated as failure. metrics keeps its earlier value in
	// that case, because the text is stored only after resolution succeeds.
	if (endpoint_resolve_one(&glob(r)->metrics_addr, v, 1) <= 0)
		return "Failed to resolve the metrics address";
	glob(r)->metrics = std::string(v);
	return nullptr;
}

static const char *parse_access_log(conf_reader *r, std::string_view v)
{
	// Looked up without regard to case; the matching ACCESS_LOG_* value is stored as an int.
	static const conf_name_value modes[] = {
	    {"classic", ACCESS_LOG_CLASSIC}, {"line", ACCESS_LOG_LINE}, {"both", ACCESS_LOG_BOTH}};
	uint64_t mode;
	if (!conf_name_find(modes, v, &mode))
		return "Argument should be either 'classic', 'line' or 'both'";
	glob(r)->access_log = (int)mode;
	return nullptr;
}

static const char *parse_access_log_format(conf_reader *r, std::string_view v)
{
	std::string bad;
	// access_fields_parse leaves BAD empty when the list held no field at all. Otherwise BAD names
	// the first unknown field, which is logged before the generic error is returned.
	if (!access_fields_parse(v, &glob(r)->access_fields, &bad)) {
		if (bad.empty())
			return "No access log field given";
		log_message(LOG_ERR, "Unknown access log field: %s", bad.c_str());
		return "Illegal access log format";
	}
	return nullptr;
}

static const char *parse_drain(conf_reader *r, std::string_view v)
{
	// The cap of INT_MAX / 1000 (2147483 with a 32-bit int) keeps the value times 1000 within an
	// int.
	return int_value(v, 0, INT_MAX / 1000, &glob(r)->drain_timeout, "Illegal drain timeout");
}

static const char *parse_workers(conf_reader *r, std::string_view v)
{
	// 0 is accepted here; the help text reads it as one thread per processor.
	return int_value(v, 0, 1024, &glob(r)->workers, "Illegal number of workers");
}

static const char *parse_pid(conf_reader *r, std::string_view v)
{
	// An empty value is stored as is and means no pid file.
	glob(r)->pidfile = std::string(v); // empty: no pid file
	return nullptr;
}

static const char *parse_rndbytes(conf_reader *r, std::string_view v)
{
	long long n;
	// Negative counts pass the check; the full range of long is accepted.
	if (!conf_number(v, LONG_MIN, LONG_MAX, &n))
		return "Illegal number of bytes to read from random seed files";
	glob(r)->random_bytes = (long)n;
	return nullptr;
}

static const char *parse_rndoverwrite(conf_reader *r, std::string_view v)
{
	return flag_daemon(r, v, DAEMON_RNDOVERWRITE);
}

static const char *parse_syslog(conf_reader *r, std::string_view v)
{
	return flag_daemon(r, v, DAEMON_SYSLOG);
}

// Service-level options

static const char *parse_accept(conf_reader *r, std::string_view v)
{
	// Port 0 binds a port the system chooses.
	if (!endpoint_port_valid(v, true))
		return "Port number out of range (0 to 65535)";
	// Each accept line adds another listening address instead of replacing the previous one.
	sec(r)->local_addr.names.texts.emplace_back(v);
	// Marks the addresses as ones to bind and listen on, and SF_ACCEPT marks the section as
	// accepting.
	sec(r)->local_addr.passive = 1;
	sec(r)->flags |= SF_ACCEPT;
	return nullptr;
}

static const char *parse_connect(conf_reader *r, std::string_view v)
{
	// Unlike accept, port 0 is refused. A non-numeric port must also be a known TCP service name.
	if (!endpoint_port_valid(v, false))
		return PORT_ERROR;
	if (!endpoint_service_known(v))
		return SERVICE_ERROR;
	// Repeated connect lines build a list of targets, which the failover setting chooses among.
	sec(r)->connect_addr.names.texts.emplace_back(v);
	return nullptr;
}

static const char *parse_protocol_allow(conf_reader *r, std::string_view v)
{
	// Each allowed destination is appended after dest_pattern_valid accepts its host:port form,
	// with "*" as a wildcard.
	if (!dest_pattern_valid(v))
		return "The argument needs to be host:port, with \"*\" for any host or port";
	sec(r)->protocol_allow.texts.emplace_back(v);
	return nullptr;
}

static std::string_view trim_blanks(std::string_view v)
{
	// Only spaces and tabs are trimmed, so other whitespace stays part of a protocol name.
	while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
		v.remove_prefix(1);
	while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
		v.remove_suffix(1);
	return v;
}

// "h2, http/1.1" into the wire form of the ALPN list.
static const char *parse_alpn(conf_reader *r, std::string_view v)
{
	// Builds the length-prefixed form: "h2, http/1.1" becomes byte 2, "h2", byte 8, "http/1.1". A
	// name must fit in one length byte, hence the limit of 255.
	std::string wire;
	for (;;) {
		size_t comma = v.find(',');
		std::string_view name = trim_blanks(v.substr(0, comma));
		// An empty value, a doubled comma or a trailing comma each yield an empty name and reject
		// the whole list. sec()->alpn is then left unchanged.
		if (name.empty() || name.size() > 255)
			return "The argument needs to be a comma-separated list of protocol names of 1 to 255 bytes";
		wire.push_back((char)name.size());
		wire += name;
		// After the last name, find returns npos, which substr reads as "to the end".
		if (comma == std::string_view::npos)
			break;
		v.remove_prefix(comma + 1);
	}
	sec(r)->alpn = std::move(wire);
	return nullptr;
}

static const char *parse_debug(conf_reader *r, std::string_view v)
{
	// "daemon.info" sets the global syslog facility to daemon and the level to info. A value with
	// no dot sets only the level.
	size_t dot = v.find('.');
	if (dot != std::string_view::npos) {
		// A facility belongs to the whole daemon, so a dotted value inside a service section is
		// rejected.
		if (!in_global_section(r))
			return "Illegal debug level";
		uint64_t facility;
		if (!conf_name_find(conf_facility_names(), v.substr(0, dot), &facility))
			return "Illegal syslog facility";
		glob(r)->log_facility = (int)facility;
		v = v.substr(dot + 1);
	}
	uint64_t level;
	// A single digit 0 to 7 is taken as the numeric level, for example "6". Anything else must be
	// a name from conf_level_names.
	if (v.size() == 1 && v[0] >= '0' && v[0] <= '7')
		level = (uint64_t)(v[0] - '0');
	else if (!conf_name_find(conf_level_names(), v, &level))
		return "Illegal debug level";
	sec(r)->log_level = (int)level;
	return nullptr;
}

static const char *parse_exec(conf_reader *r, std::string_view v)
{
	// The program name becomes argument 0 only when no execArgs line came first. If execArgs comes
	// later, it replaces the whole list, including argument 0.
	sec(r)->exec_name = std::string(v);
	if (sec(r)->exec_args.empty())
		sec(r)->exec_args.emplace_back(v);
	return nullptr;
}

static const char *parse_exec_args(conf_reader *r, std::string_view v)
{
	// Splits on whitespace runs with no quoting or escapes, so an argument cannot contain a space.
	// An empty value leaves an empty list.
	std::vector<std::string> args;
	size_t i = 0;
	while (i < v.size()) {
		while (i < v.size() && isspace((unsigned char)v[i]))
			i++;
		size_t start = i;
		while (i < v.size() && !isspace((unsigned char)v[i]))
			i++;
		if (i > start)
			args.emplace_back(v.substr(start, i - start));
	}
	sec(r)->exec_args = std::move(args);
	return nullptr;
}

static const char *parse_failover(conf_reader *r, std::string_view v)
{
	// Stored as 0 for round robin and 1 for priority order.
	if (conf_iequal(v, "rr"))
		sec(r)->failover = 0;
	else if (conf_iequal(v, "prio"))
		sec(r)->failover = 1;
	else
		return "The argument needs to be either 'rr' or 'prio'";
	return nullptr;
}

// Only "*.conf" files are read from an included directory: editor
// backups, package manager leftovers ("*.dpkg-old"), hidden files and
// notes beside them are not configuration.
static int entry_filter(const struct dirent *e)
{
	// Scandir filter: a hidden name, the bare name ".conf", or any name without that suffix is
	// skipped. For example "10-web.conf" passes, while "web.conf.bak" and ".conf" do not.
	std::string_view name = e->d_name;
	constexpr std::string_view suffix = ".conf";
	return name[0] != '.' && name.size() > suffix.size() &&
	       name.substr(name.size() - suffix.size()) == suffix;
}

// How deep included files may include further directories.
constexpr int INCLUDE_DEPTH_MAX = 16;

// Reads every *.conf file of the directory, in alphasort order, as part of the current
// configuration.
static const char *parse_include(conf_reader *r, std::string_view v)
{
	std::string dir = conf_path(v);
	// The depth check stops an include from recursing without end, for example a directory that
	// includes itself.
	if (r->depth >= INCLUDE_DEPTH_MAX) {
		log_message(LOG_ERR, "Include nesting deeper than %d levels", INCLUDE_DEPTH_MAX);
		return "Failed to include a file";
	}
	struct dirent **names = nullptr;
	int n = scandir(dir.c_str(), &names, entry_filter, alphasort);
	if (n < 0) {
		log_errno("scandir");
		return "Failed to include directory";
	}
	// Without a file list, the directory is recorded in the set instead of each file name.
	if (!r->files)
		r->set->include_dirs.push_back(dir);
	const char *error = nullptr;
	for (int i = 0; i < n; i++) {
		std::string path = dir + "/" + names[i]->d_name;
		struct stat st;
		// After the first failure, no more files are read, but the loop goes on so that every
		// scandir entry is freed.
		if (!error) {
			// The entry is followed through stat, so a link to a regular file is read, while
			// directories and other types are only logged.
			if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
				if (r->files)
					r->files->push_back(path);
				// The depth is raised only around the nested read, so sibling files all start at
				// the same depth.
				r->depth++;
				int rc = conf_read_into(r, path.c_str(), CONF_FILE);
				r->depth--;
				if (rc)
					error = "Failed to include a file";
			} else {
				log_message(LOG_DEBUG, "\"%s\" is not a file", path.c_str());
			}
		}
		free(names[i]);
	}
	free(names);
	return error;
}

static const char *parse_local(conf_reader *r, std::string_view v)
{
	std::string host(v);
	// Resolved to a single address with port "0", so the system picks the source port.
	// SF_SOURCE_ADDR is set only on success.
	if (!host_resolve_one(&sec(r)->source_addr, host.c_str(), "0", 1))
		return "Failed to resolve local address";
	sec(r)->flags |= SF_SOURCE_ADDR;
	return nullptr;
}

static const char *parse_log_id(conf_reader *r, std::string_view v)
{
	// The index of the matching word is stored: sequential 0, unique 1, thread 2, process 3.
	static const char *const types[] = {"sequential", "unique", "thread", "process"};
	for (int i = 0; i < 4; i++) {
		if (conf_iequal(v, types[i])) {
			sec(r)->log_id = i;
			return nullptr;
		}
	}
	return "Invalid connection identifier type";
}

static const char *parse_ocsp_flag(conf_reader *r, std::string_view v)
{
	uint64_t mask;
	if (!conf_name_find(conf_ocsp_flag_names(), v, &mask))
		return "Illegal OCSP flag";
	// Each OCSPflag line adds its bits; no line removes bits set earlier.
	sec(r)->ocsp_flags |= mask;
	return nullptr;
}

static const char *parse_options(conf_reader *r, std::string_view v)
{
	// A leading "-" asks for the option to be cleared. The name after it is looked up in the same
	// table, and the set and clear masks both accumulate across lines.
	bool clear = !v.empty() && v[0] == '-';
	uint64_t mask;
	if (!conf_name_find(conf_tls_option_names(), clear ? v.substr(1) : v, &mask))
		return "Illegal TLS option";
	if (clear)
		sec(r)->ssl_options_clear |= mask;
	else
		sec(r)->ssl_options_set |= mask;
	return nullptr;
}

static const char *parse_psk_secrets(conf_reader *r, std::string_view v)
{
	// The path is resolved first, and the whole file is read into a local list that replaces
	// psk_keys only on success.
	std::string path = conf_path(v);
	std::vector<PSK_ENTRY> keys;
	if (!conf_psk_secrets_read(path.c_str(), &keys)) {
		// On failure, keys from an earlier PSKsecrets line are dropped too, so the section is not
		// left with an older set.
		sec(r)->psk_keys.clear();
		return "Failed to read PSK secrets";
	}
	sec(r)->psk_keys = std::move(keys);
	return nullptr;
}

static const char *parse_redirect(conf_reader *r, std::string_view v)
{
	// Checked like connect: a valid non-zero port, and a known service name if the port is not
	// numeric.
	if (!endpoint_port_valid(v, false))
		return PORT_ERROR;
	if (!endpoint_service_known(v))
		return SERVICE_ERROR;
	sec(r)->redirect_addr.names.texts.emplace_back(v);
	return nullptr;
}

static const char *parse_require_cert(conf_reader *r, std::string_view v)
{
	// "yes" also turns on requesting a certificate. "no" stops only the requirement, so the
	// certificate is still requested.
	return flag_pair(r, v, SF_REQUEST_CERT | SF_REQUIRE_CERT, SF_REQUIRE_CERT);
}

static const char *parse_retry(conf_reader *r, std::string_view v)
{
	long long n;
	// "yes" means a delay of 1000 and "no" is stored as -1. A number is taken as the delay itself,
	// with 0 allowed.
	if (conf_iequal(v, "yes"))
		sec(r)->retry = 1000;
	else if (conf_iequal(v, "no"))
		sec(r)->retry = -1;
	else if (conf_number(v, 0, LLONG_MAX, &n))
		sec(r)->retry = n;
	else
		return "Illegal retry delay";
	return nullptr;
}

static const char *parse_security_level(conf_reader *r, std::string_view v)
{
	// The accepted range 0 to 5 matches the security levels OpenSSL defines.
	return int_value(v, 0, 5, &sec(r)->security_level, "Illegal security level");
}

// User and group names looked up so far with their ids. A name is looked up
// once, at start-up: a reload inside a chroot directory, where the account
// database is out of reach, finds the names it started with here (the ids
// the daemon gave up its rights for cannot change anyway). Main thread.
static std::vector<std::pair<std::string, uint32_t>> known_ids[2]; // groups, users

// A user or group given by name or by number.
static bool id_value(std::string_view v, bool user, uint32_t *out)
{
	long long n;
	// Digits alone are an id, for example "1000". A leading sign is refused as a number, so "+5"
	// goes on to the name lookup instead.
	if (conf_number(v, 0, UINT32_MAX, &n) && v[0] != '-' && v[0] != '+') {
		*out = (uint32_t)n;
		return true;
	}
	std::string name(v);
	auto &known = known_ids[user];
	// A name found in the cache never reaches getpwnam or getgrnam again.
	for (const auto &[k, id] : known) {
		if (k == name) {
			*out = id;
			return true;
		}
	}
	if (user) {
		struct passwd *pw = getpwnam(name.c_str());
		if (!pw)
			return false;
		*out = pw->pw_uid;
	} else {
		struct group *gr = getgrnam(name.c_str());
		if (!gr)
			return false;
		*out = gr->gr_gid;
	}
	// Only successful lookups are cached, so an unknown name is looked up again each time it
	// appears.
	known.emplace_back(name, *out);
	return true;
}

static const char *parse_setgid(conf_reader *r, std::string_view v)
{
	// Text "Illegal GID" when the name is unknown or the number is out of range.
	return id_value(v, false, &sec(r)->gid) ? nullptr : "Illegal GID";
}

static const char *parse_setuid(conf_reader *r, std::string_view v)
{
	return id_value(v, true, &sec(r)->uid) ? nullptr : "Illegal UID";
}

static const char *parse_session_cache_size(conf_reader *r, std::string_view v)
{
	return u64_value(v, &sec(r)->session_size, "Illegal session cache size");
}

static const char *parse_session_cache_timeout(conf_reader *r, std::string_view v)
{
	return u64_value(v, &sec(r)->session_timeout, "Illegal session cache timeout");
}

static const char *parse_sessiond(conf_reader *r, std::string_view v)
{
	if (!endpoint_port_valid(v, false))
		return PORT_ERROR;
	// The address is resolved while reading, so an unresolvable host fails the configuration.
	if (!endpoint_resolve_one(&sec(r)->sessiond_addr, v, 0))
		return "Failed to resolve sessiond server address";
	sec(r)->flags |= SF_SESSIOND;
	// OpenSSL's SSL_OP_NO_TICKET turns off stateless session tickets, so resumption goes through
	// server-side sessions.
	sec(r)->ssl_options_set |= SSL_OP_NO_TICKET;
	return nullptr;
}

static const char *parse_socket(conf_reader *r, std::string_view v)
{
	// sockopt_parse decides the syntax; only success or failure is used here.
	return sockopt_parse(&sec(r)->sock_opts, v) ? nullptr : "Illegal socket option";
}

static const char *parse_ssl_version(conf_reader *r, std::string_view v)
{
	int version;
	if (const char *e = version_value(v, &version))
		return e;
	// A single version pins the minimum and maximum to the same protocol.
	sec(r)->min_proto_version = sec(r)->max_proto_version = version;
	return nullptr;
}

static const char *parse_ssl_version_max(conf_reader *r, std::string_view v)
{
	return version_value(v, &sec(r)->max_proto_version);
}

static const char *parse_ssl_version_min(conf_reader *r, std::string_view v)
{
	return version_value(v, &sec(r)->min_proto_version);
}

// The least stack a connection thread runs on with room to spare: a
// handshake with an RSA key, OCSP queries and the protocol dialogues need
// about 20 KiB of it (glibc also places the thread's own records there).
constexpr uint64_t STACK_SIZE_MIN = 32768;

static const char *parse_stack(conf_reader *r, std::string_view v)
{
	uint64_t size;
	// u64_value returns the non-null message "" on a parse failure, so either a bad number or one
	// below 32768 produces the error.
	if (u64_value(v, &size, "") || size < STACK_SIZE_MIN)
		return "Illegal thread stack size (at least 32768 bytes needed)";
	sec(r)->stack_size = size;
	return nullptr;
}

static bool ticket_secret(const char *keyword, std::string_view v, SECRET_KEY *out)
{
	secret_bytes bytes;
	// conf_hex_decode takes hex pairs with optional colons, so 32 hex digits give 16 bytes and 64
	// give 32.
	if (!conf_hex_decode(v, &bytes)) {
		log_message(LOG_ERR, "Required %s is 16 or 32 byte hexadecimal key", keyword);
		return false;
	}
	// Any other length is refused; the size is logged, but the key itself never is.
	if (bytes.size() != 16 && bytes.size() != 32) {
		log_message(LOG_ERR, "%s value has %ld bytes instead of required 16 or 32 bytes",
		    keyword, (long)bytes.size());
		return false;
	}
	// The decoded bytes move into the key, so no copy of the secret remains in the local buffer.
	out->bytes = std::move(bytes);
	log_message(LOG_INFO, "%s configured", keyword);
	return true;
}

static const char *parse_ticket_key(conf_reader *r, std::string_view v)
{
	// Both ticket secrets go through ticket_secret; only the keyword in messages and the target
	// field differ.
	return ticket_secret("ticketKeySecret", v, &sec(r)->ticket_key)
	           ? nullptr
	           : "Failed to read ticketKeySecret";
}

static const char *parse_ticket_mac(conf_reader *r, std::string_view v)
{
	return ticket_secret("ticketMacSecret", v, &sec(r)->ticket_mac)
	           ? nullptr
	           : "Failed to read ticketMacSecret";
}

static const char *parse_ticket_key_file(conf_reader *r, std::string_view v)
{
	std::string path = conf_path(v);
	std::vector<secret_bytes> keys;
	// Like PSKsecrets: the file's keys replace the list only when the whole file is read.
	if (!ticket_key_file_read(path.c_str(), &keys)) {
		sec(r)->ticket_file_keys.clear();
		return "Failed to read ticketKeyFile";
	}
	sec(r)->ticket_file_keys = std::move(keys);
	return nullptr;
}

static const char *parse_timeout_busy(conf_reader *r, std::string_view v)
{
	// Like the other timeouts: at least 1 second, and at most INT_MAX / 1000 so that the value
	// times 1000 still fits in an int.
	return int_value(v, 1, INT_MAX / 1000, &sec(r)->timeout_busy, "Illegal busy timeout");
}

static const char *parse_timeout_handshake(conf_reader *r, std::string_view v)
{
	return int_value(v, 1, INT_MAX / 1000, &sec(r)->timeout_handshake,
	    "Illegal handshake timeout");
}

static const char *parse_ticket_rotation(conf_reader *r, std::string_view v)
{
	long long n;
	// At least one second. The upper bound is INT_MAX, even though ticket_rotation is assigned
	// from a long long.
	if (!conf_number(v, 1, INT_MAX, &n))
		return "Illegal ticket key rotation period";
	sec(r)->ticket_rotation = n;
	return nullptr;
}

static const char *parse_max_service_connections(conf_reader *r, std::string_view v)
{
	// 0 is accepted and, by the help text, means no limit.
	return int_value(v, 0, INT_MAX, &sec(r)->max_connections,
	    "Illegal number of connections");
}

static const char *parse_max_client_connections(conf_reader *r, std::string_view v)
{
	return int_value(v, 0, INT_MAX, &sec(r)->max_client_connections,
	    "Illegal number of connections");
}

static const char *parse_max_client_rate(conf_reader *r, std::string_view v)
{
	return int_value(v, 0, INT_MAX, &sec(r)->max_client_rate, "Illegal connection rate");
}

static const char *parse_max_connections(conf_reader *r, std::string_view v)
{
	return int_value(v, 0, INT_MAX, &glob(r)->max_connections, "Illegal number of connections");
}

static const char *parse_timeout_close(conf_reader *r, std::string_view v)
{
	// The close timeout alone among the service timeouts may be 0.
	return int_value(v, 0, INT_MAX / 1000, &sec(r)->timeout_close,
	    "Illegal close timeout");
}

static const char *parse_timeout_connect(conf_reader *r, std::string_view v)
{
	return int_value(v, 1, INT_MAX / 1000, &sec(r)->timeout_connect,
	    "Illegal connect timeout");
}

static const char *parse_timeout_idle(conf_reader *r, std::string_view v)
{
	return int_value(v, 1, INT_MAX / 1000, &sec(r)->timeout_idle, "Illegal idle timeout");
}

static const char *parse_timeout_ocsp(conf_reader *r, std::string_view v)
{
	return int_value(v, 1, INT_MAX / 1000, &sec(r)->timeout_ocsp,
	    "Illegal OCSP connect timeout");
}

static const char *parse_transparent(conf_reader *r, std::string_view v)
{
	uint32_t &f = sec(r)->flags;
	// Both bits are cleared first, so each line replaces the mode rather than adding to it. With
	// "none" or "no", nothing further is set.
	f &= ~(SF_TRANSPARENT_SRC | SF_TRANSPARENT_DST);
	if (conf_iequal(v, "none") || conf_iequal(v, "no"))
		return nullptr;
	// "yes" is taken as "source".
	if (conf_iequal(v, "source") || conf_iequal(v, "yes"))
		f |= SF_TRANSPARENT_SRC;
	else if (conf_iequal(v, "destination"))
		f |= SF_TRANSPARENT_DST;
	else if (conf_iequal(v, "both"))
		f |= SF_TRANSPARENT_SRC | SF_TRANSPARENT_DST;
	else
		return "Selected transparent proxy mode is not available";
	return nullptr;
}

static const char *parse_verify(conf_reader *r, std::string_view v)
{
	// Indexed by the verify level: 0 only requests a certificate. 2 requests and requires one, and
	// checks its chain. 4 requires a certificate and checks the peer without the chain.
	static const uint32_t levels[] = {
		SF_REQUEST_CERT,
		SF_REQUEST_CERT | SF_VERIFY_CHAIN,
		SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_CHAIN,
		SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_CHAIN | SF_VERIFY_PEER,
		SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_PEER,
	};
	int level;
	// int_value returns the non-null "x" on failure, which is turned into the verify error.
	if (int_value(v, 0, 4, &level, "x"))
		return "Bad verify level";
	uint32_t &f = sec(r)->flags;
	// The four verification bits are reset before the level's bits are applied. This way a lower
	// level given after a higher one fully replaces it.
	f &= ~(SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_CHAIN | SF_VERIFY_PEER);
	f |= levels[level];
	return nullptr;
}

static const char *parse_verify_chain(conf_reader *r, std::string_view v)
{
	// "yes" also turns on requesting and requiring a certificate. "no" clears only the chain
	// check.
	return flag_pair(r, v, SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_CHAIN, SF_VERIFY_CHAIN);
}

static const char *parse_verify_peer(conf_reader *r, std::string_view v)
{
	return flag_pair(r, v, SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_PEER, SF_VERIFY_PEER);
}

static const char *parse_proxy_version(conf_reader *r, std::string_view v)
{
	return int_value(v, 1, 2, &sec(r)->proxy_version, "PROXY header version 1 or 2 expected");
}

// "unix" or an IPv4 or IPv6 address with an optional "/bits" prefix length.
static const char *parse_proxy_trusted(conf_reader *r, std::string_view v)
{
	static const char *const error = "Address, address/bits or unix expected";
	conf_net net;
	// "unix" stands for connections on Unix sockets; only the family is set and no address is
	// parsed.
	if (conf_iequal(v, "unix")) {
		net.family = AF_UNIX;
		sec(r)->proxy_trusted.push_back(net);
		return nullptr;
	}
	size_t slash = v.find('/');
	std::string host(v.substr(0, slash));
	// Square brackets are removed from an IPv6 address, so "[::1]/128" parses like "::1/128".
	if (host.size() > 2 && host.front() == '[' && host.back() == ']')
		host = host.substr(1, host.size() - 2);
	if (inet_pton(AF_INET, host.c_str(), net.bytes) == 1)
		net.family = AF_INET;
	else if (inet_pton(AF_INET6, host.c_str(), net.bytes) == 1)
		net.family = AF_INET6;
	else
		return error;
	int max = net.family == AF_INET ? 32 : 128;
	net.bits = max;
	if (slash != std::string_view::npos) {
		long long bits;
		// A prefix above the family's length or one that is not a number rejects the entry;
		// nothing is appended.
		if (!conf_number(v.substr(slash + 1), 0, max, &bits))
			return error;
		net.bits = (int)bits;
	}
	sec(r)->proxy_trusted.push_back(net);
	return nullptr;
}

// Extra help lines

static void print_standard(const conf_option *opt)
{
	// The name is padded to 22 columns and followed by " = ", so the help text starts at column
	// 25. The continuation lines below use that same indent.
	log_message(LOG_NOTICE, "%-22s = %s", opt->name, opt->help);
}

// The protocol table's names in alphabetical order, wrapped below the
// option's help text.
static void print_protocol(const conf_option *opt)
{
	print_standard(opt);
	std::vector<std::string> names;
	// Names are fetched by index from the protocol_name hook until it returns null. A missing hook
	// prints no list.
	auto name = hooks().protocol_name;
	for (size_t i = 0; name && name(i); i++)
		names.emplace_back(name(i));
	if (names.empty())
		return;
	std::sort(names.begin(), names.end());
	// At most 45 characters follow the 25-column indent. For example, "currently supported:" (20
	// characters) followed by " connect," reaches 29 and stays on the line.
	constexpr size_t WIDTH = 70 - 25; // of the text after the indent
	std::string line = "currently supported:";
	for (size_t i = 0; i < names.size(); i++) {
		std::string word = names[i] + (i + 1 < names.size() ? "," : "");
		// A word that would push the line past WIDTH flushes it. The next line starts with three
		// spaces, so the word after them is indented further.
		if (line.size() + 1 + word.size() > WIDTH) {
			log_message(LOG_NOTICE, "%25s%s", "", line.c_str());
			line = "   ";
		}
		line += " " + word;
	}
	log_message(LOG_NOTICE, "%25s%s", "", line.c_str());
}

static void print_socket(const conf_option *opt)
{
	print_standard(opt);
	log_message(LOG_NOTICE, "%25sset an option on accept/local/remote socket", "");
}

#define G CONF_SCOPE_GLOBAL
#define S CONF_SCOPE_SERVICE
// Help shared by the three version options.
static const char *const VERSION_HELP = "all|SSLv3|TLSv1|TLSv1.1|TLSv1.2|TLSv1.3 TLS version";

// Global entries come first, then service entries, and conf_option_find returns the first match in
// this order. Entry fields are: name, alias, scope, flags, help, parser and help printer.
static const conf_option option_table[] = {
	{"accessLog", nullptr, G, 0, "classic|line|both one access log line per connection",
	    parse_access_log, nullptr},
	{"accessLogFormat", nullptr, G, 0, "fields of the access log line", parse_access_log_format,
	    nullptr},
	{"chroot", nullptr, G, 0, "directory to chroot quarvel process", set_global_text<&DAEMON_OPTIONS::chroot_dir>, nullptr},
	{"compression", nullptr, G, 0, "compression type", parse_compression, nullptr},
	{"EGD", nullptr, G, 0, "path to Entropy Gathering Daemon socket", set_global_text<&DAEMON_OPTIONS::egd_sock>, nullptr},
	{"fips", nullptr, G, CONF_OPT_FIPS_HELP, "yes|no FIPS 140-2 mode", parse_fips, nullptr},
	{"foreground", nullptr, G, 0, "yes|quiet|no foreground mode (don't fork, log to stderr)",
	    parse_foreground, nullptr},
	{"log", nullptr, G, 0, "append|overwrite log file", parse_log, nullptr},
	{"maxConnections", nullptr, G, 0, "most connections of all services at once (0: no limit)",
	    parse_max_connections, nullptr},
	{"metrics", nullptr, G, 0, "[host:]port|path serve metrics over HTTP on this address", parse_metrics, nullptr},
	{"output", nullptr, G, CONF_OPT_LOG_FILE, "file to append log messages", set_global_text<&DAEMON_OPTIONS::output_file>, nullptr},
	{"pid", nullptr, G, 0, "pid file", parse_pid, nullptr},
	{"reloadStatus", nullptr, G, 0, "file to write the outcome of each reload to", set_global_text<&DAEMON_OPTIONS::reload_status>, nullptr},
	{"RNDbytes", nullptr, G, 0, "bytes to read from random seed files", parse_rndbytes, nullptr},
	{"RNDfile", nullptr, G, 0, "path to file with random seed data", set_global_text<&DAEMON_OPTIONS::rand_file>, nullptr},
	{"RNDoverwrite", nullptr, G, 0, "yes|no overwrite seed datafiles with new random data",
	    parse_rndoverwrite, nullptr},
	{"syslog", nullptr, G, 0, "yes|no send logging messages to syslog", parse_syslog, nullptr},
	{"TIMEOUTdrain", nullptr, G, 0, "seconds to let connections finish at termination", parse_drain, nullptr},
	{"workers", nullptr, G, 0, "number of connection worker threads (0: one per processor)", parse_workers, nullptr},

	{"accept", nullptr, S, 0, "[host:]port accept connections on specified host:port",
	    parse_accept, nullptr},
	{"ALPN", nullptr, S, 0, "protocol[,protocol...] application protocols to offer or ask for",
	    parse_alpn, nullptr},
	{"CApath", nullptr, S, 0, "CA certificate directory for 'verify' option", set_path<&SERVICE_OPTIONS::ca_dir>,
	    nullptr},
	{"CAfile", nullptr, S, CONF_OPT_FILE, "CA certificate file for 'verify' option", set_path<&SERVICE_OPTIONS::ca_file>, nullptr},
	{"cert", nullptr, S, CONF_OPT_FILE, "certificate chain", set_path<&SERVICE_OPTIONS::cert>, nullptr},
	{"checkEmail", nullptr, S, 0, "peer certificate email address", add_text<&SERVICE_OPTIONS::check_email>, nullptr},
	{"checkHost", nullptr, S, 0, "peer certificate host name pattern", add_text<&SERVICE_OPTIONS::check_host>,
	    nullptr},
	{"checkIP", nullptr, S, 0, "peer certificate IP address", add_text<&SERVICE_OPTIONS::check_ip>, nullptr},
	{"ciphers", nullptr, S, 0, "permitted ciphers for TLS 1.2 or older", set_text<&SERVICE_OPTIONS::cipher_list>, nullptr},
	{"ciphersuites", nullptr, S, 0, "permitted ciphersuites for TLS 1.3", set_text<&SERVICE_OPTIONS::ciphersuites>,
	    nullptr},
	{"client", nullptr, S, 0, "yes|no client mode (remote service uses TLS)", set_flag<SF_CLIENT>,
	    nullptr},
	{"config", nullptr, S, 0, "command[:parameter] to execute", add_text<&SERVICE_OPTIONS::config>, nullptr},
	{"connect", nullptr, S, CONF_OPT_TARGET, "[host:]port to connect", parse_connect, nullptr},
	{"CRLpath", nullptr, S, 0, "CRL directory", set_path<&SERVICE_OPTIONS::crl_dir>, nullptr},
	{"CRLfile", nullptr, S, CONF_OPT_FILE, "CRL file", set_path<&SERVICE_OPTIONS::crl_file>, nullptr},
	{"curves", "curve", S, 0, "ECDH curve names", set_text<&SERVICE_OPTIONS::curves>, nullptr},
	{"debug", nullptr, S, 0, "[facility].level (e.g. daemon.info)", parse_debug, nullptr},
	{"delay", nullptr, S, 0, "yes|no delay DNS lookup for 'connect' option", set_flag<SF_DELAYED_LOOKUP>,
	    nullptr},
	{"exec", nullptr, S, 0, "file execute local inetd-type program", parse_exec, nullptr},
	{"execArgs", nullptr, S, 0, "arguments for 'exec' (including $0)", parse_exec_args, nullptr},
	{"failover", nullptr, S, 0, "rr|prio failover strategy", parse_failover, nullptr},
	{"ident", nullptr, S, 0, "username for IDENT (RFC 1413) checking", set_text<&SERVICE_OPTIONS::username>, nullptr},
	{"include", nullptr, S, CONF_OPT_INCLUDE, "directory with configuration file snippets", parse_include,
	    nullptr},
	{"key", nullptr, S, CONF_OPT_FILE, "certificate private key", set_path<&SERVICE_OPTIONS::key>, nullptr},
	{"local", nullptr, S, 0, "IP address to be used as source for remote connections",
	    parse_local, nullptr},
	{"logId", nullptr, S, 0, "connection identifier type", parse_log_id, nullptr},
	{"maxClientConnections", nullptr, S, 0, "connections of one client address at once",
	    parse_max_client_connections, nullptr},
	{"maxClientRate", nullptr, S, 0, "new connections of one client address per second",
	    parse_max_client_rate, nullptr},
	{"maxServiceConnections", nullptr, S, 0, "most connections of the service at once (0: no limit)",
	    parse_max_service_connections, nullptr},
	{"OCSP", nullptr, S, 0, "OCSP responder URL", set_text<&SERVICE_OPTIONS::ocsp_url>, nullptr},
	{"OCSPaia", nullptr, S, 0, "yes|no check the AIA responders from certificates",
	    set_flag<SF_OCSP_AIA>, nullptr},
	{"OCSPflag", nullptr, S, 0, "OCSP responder flags", parse_ocsp_flag, nullptr},
	{"OCSPnonce", nullptr, S, 0, "yes|no send and verify the OCSP nonce extension",
	    set_flag<SF_OCSP_NONCE>, nullptr},
	{"OCSPrequire", nullptr, S, 0, "yes|no require a conclusive OCSP response",
	    set_flag<SF_OCSP_REQUIRE>, nullptr},
	{"OCSPstapling", nullptr, S, 0, "yes|no staple OCSP responses (server) or ask for them (client)",
	    set_flag<SF_OCSP_STAPLING>, nullptr},
	{"options", nullptr, S, 0, "TLS option to set/reset", parse_options, nullptr},
	{"protocol", nullptr, S, 0, "protocol to negotiate before TLS initialization",
	    set_text<&SERVICE_OPTIONS::protocol>, print_protocol},
	{"protocolAllow", nullptr, S, 0, "host:port a CONNECT or SOCKS client may ask for",
	    parse_protocol_allow, nullptr},
	{"protocolAuthentication", nullptr, S, 0, "authentication type for protocol negotiations",
	    set_text<&SERVICE_OPTIONS::protocol_authentication>, nullptr},
	{"protocolDomain", nullptr, S, 0, "domain for protocol negotiations", set_text<&SERVICE_OPTIONS::protocol_domain>,
	    nullptr},
	{"protocolHeader", nullptr, S, 0, "custom header for protocol negotiations",
	    add_text<&SERVICE_OPTIONS::protocol_header>, nullptr},
	{"protocolHost", nullptr, S, 0, "host:port for protocol negotiations", set_text<&SERVICE_OPTIONS::protocol_host>,
	    nullptr},
	{"protocolPassword", nullptr, S, CONF_OPT_SECRET, "password for protocol negotiations",
	    set_text<&SERVICE_OPTIONS::protocol_password>, nullptr},
	{"protocolUsername", nullptr, S, 0, "username for protocol negotiations",
	    set_text<&SERVICE_OPTIONS::protocol_username>, nullptr},
	{"proxyTrusted", nullptr, S, 0, "address[/bits]|unix load balancer whose PROXY header is read",
	    parse_proxy_trusted, nullptr},
	{"proxyVersion", nullptr, S, 0, "1|2 version of the PROXY header sent", parse_proxy_version,
	    nullptr},
	{"PSKidentity", nullptr, S, 0, "identity for PSK authentication", set_text<&SERVICE_OPTIONS::psk_identity>,
	    nullptr},
	{"PSKsecrets", nullptr, S, CONF_OPT_FILE, "secrets for PSK authentication", parse_psk_secrets, nullptr},
	{"pty", nullptr, S, 0, "yes|no allocate pseudo terminal for 'exec' option", set_flag<SF_PTY>,
	    nullptr},
	{"redirect", nullptr, S, CONF_OPT_TARGET, "[host:]port to redirect on authentication failures",
	    parse_redirect, nullptr},
	{"renegotiation", nullptr, S, 0, "yes|no support renegotiation", set_flag<SF_RENEGOTIATION>,
	    nullptr},
	{"requireCert", nullptr, S, 0, "yes|no require client certificate", parse_require_cert,
	    nullptr},
	{"reset", nullptr, S, 0, "yes|no send TCP RST on error", set_flag<SF_RESET>, nullptr},
	{"retry", nullptr, S, 0, "yes|no retry connect+exec section", parse_retry, nullptr},
	{"securityLevel", nullptr, S, 0, "set the security level", parse_security_level, nullptr},
	{"service", nullptr, S, 0, "service name", set_text<&SERVICE_OPTIONS::servname>, nullptr},
	{"setgid", nullptr, S, 0, "groupname for setgid()", parse_setgid, nullptr},
	{"setuid", nullptr, S, 0, "username for setuid()", parse_setuid, nullptr},
	{"sessionCacheSize", nullptr, S, 0, "session cache size", parse_session_cache_size, nullptr},
	{"sessionCacheTimeout", "session", S, 0, "session cache timeout (in seconds)",
	    parse_session_cache_timeout, nullptr},
	{"sessionResume", nullptr, S, 0, "yes|no enable session resumption", set_flag<SF_SESSION_RESUME>,
	    nullptr},
	{"sessiond", nullptr, S, 0, "[host:]port use sessiond at host:port", parse_sessiond,
	    nullptr},
	{"sni", nullptr, S, 0, "primary_service:host_name for an SNI virtual service", set_text<&SERVICE_OPTIONS::sni>,
	    nullptr},
	{"socket", nullptr, S, 0, "a|l|r:option=value[:value]", parse_socket, print_socket},
	{"sslVersion", nullptr, S, 0, VERSION_HELP, parse_ssl_version, nullptr},
	{"sslVersionMax", nullptr, S, 0, VERSION_HELP, parse_ssl_version_max, nullptr},
	{"sslVersionMin", nullptr, S, 0, VERSION_HELP, parse_ssl_version_min, nullptr},
	{"stack", nullptr, S, 0, "thread stack size (in bytes)", parse_stack, nullptr},
	{"ticketKeySecret", nullptr, S, CONF_OPT_SECRET,
	    "secret key for encryption/decryption TLSv1.3 tickets", parse_ticket_key, nullptr},
	{"ticketKeyFile", nullptr, S, CONF_OPT_FILE, "file of shared session ticket keys (base64 lines)",
	    parse_ticket_key_file, nullptr},
	{"ticketKeyRotation", nullptr, S, 0, "seconds between new TLS ticket keys (without ticketKeySecret)",
	    parse_ticket_rotation, nullptr},
	{"ticketMacSecret", nullptr, S, CONF_OPT_SECRET, "key for HMAC operations on TLSv1.3 tickets",
	    parse_ticket_mac, nullptr},
	{"TIMEOUTbusy", nullptr, S, 0, "seconds to wait for expected data", parse_timeout_busy,
	    nullptr},
	{"TIMEOUTclose", nullptr, S, 0, "seconds to wait for close_notify", parse_timeout_close,
	    nullptr},
	{"TIMEOUTconnect", nullptr, S, 0, "seconds to connect remote host", parse_timeout_connect,
	    nullptr},
	{"TIMEOUThandshake", nullptr, S, 0, "seconds to complete the TLS handshake",
	    parse_timeout_handshake, nullptr},
	{"TIMEOUTidle", nullptr, S, 0, "seconds to keep an idle connection", parse_timeout_idle,
	    nullptr},
	{"TIMEOUTocsp", nullptr, S, 0, "seconds to connect OCSP responder", parse_timeout_ocsp,
	    nullptr},
	{"transparent", nullptr, S, 0, "none|source|destination|both transparent proxy mode",
	    parse_transparent, nullptr},
	{"verify", nullptr, S, 0, "level of peer certificate verification", parse_verify, nullptr},
	{"verifyChain", nullptr, S, 0, "yes|no verify certificate chain", parse_verify_chain,
	    nullptr},
	{"verifyPeer", nullptr, S, 0, "yes|no verify peer certificate", parse_verify_peer, nullptr},
};
#undef G
#undef S
// The table must hold exactly 101 entries: 19 global and 82 service. Adding or removing an option
// means updating this count.
static_assert(std::size(option_table) == 19 + 82);

// The whole table in declaration order, for callers that walk every option.
std::span<const conf_option> conf_options()
{
	return option_table;
}

// A keyword matches an entry's name or alias; aliases exist only for curves ("curve") and
// sessionCacheTimeout ("session"). With GLOBAL_ALLOWED false, a global keyword yields nullptr, as
// an unknown one does.
const conf_option *conf_option_find(std::string_view keyword, bool global_allowed)
{
	for (const conf_option &o : option_table) {
		if (o.scope == CONF_SCOPE_GLOBAL && !global_allowed)
			continue;
		if (conf_iequal(keyword, o.name) || (o.alias && conf_iequal(keyword, o.alias)))
			return &o;
	}
	return nullptr;
}

void conf_option_print_help(const conf_option *opt)
{
	// protocol and socket use their own printers; every other entry uses the standard one-line
	// help.
	if (opt->print)
		opt->print(opt);
	else
		print_standard(opt);
}
