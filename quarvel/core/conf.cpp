/*
 * Holds the new and deployed configuration sets and manages the lifecycle of their sections.
 * conf_load turns the command line into a source name. conf_init_defaults empties the new set and
 * gives it a fresh global section, then conf_read fills it. After that, the check_section hook
 * checks the last section, and reload_warnings reports what a reload inside a chroot could not
 * reach. Sections are made as copies of the global section, counted with section_acquire and
 * section_release, and freed by the last release together with the SNI secondaries they reference.
 * Each section also records where its keywords were set and keeps a chained digest of its
 * settings.
 */
#include "core/conf.h"

#include "core/conf_names.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/ossl_holders.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

conf_set conf_new;
conf_set conf_deployed;
std::shared_mutex conf_lock;

SERVICE_OPTIONS *conf_section_create(const SERVICE_OPTIONS *defaults, const char *name)
{
	// The copy takes every setting of DEFAULTS, while its runtime holder makes a fresh record with
	// a reference count of 1. The fields below that point at other objects are then cleared, so
	// the new section shares nothing the source owns or references.
	SERVICE_OPTIONS *s = defaults ? new SERVICE_OPTIONS(*defaults) : new SERVICE_OPTIONS;
	s->next = nullptr;
	s->ctx = nullptr;
	if (name)
		s->servname = name;
	// The SNI list holds references to the source's secondaries, and the PSK pointers point into
	// the source's own psk_keys, so the copy starts without either.
	s->servername_list.clear();
	s->psk_selected = nullptr;
	s->psk_sorted.clear();
	// Address lists start from the target names only; they are resolved
	// when the section is checked.
	for (ADDRESS_LIST *l : {&s->local_addr, &s->connect_addr, &s->redirect_addr}) {
		// A copied list would still name the defaults' list as its parent, so each list is made
		// its own parent and loses any resolved addresses.
		l->parent = l;
		l->addr.clear();
		l->start = 0;
	}
	s->section_number = 0;
	return s;
}

// Frees a section that no one references any more.
static void section_free(SERVICE_OPTIONS *s)
{
	if (s == conf_deployed.defaults) {
		log_message(LOG_DEBUG, "Deallocating deployed section defaults");
		conf_deployed.defaults = nullptr;
	} else if (s == conf_new.defaults) {
		log_message(LOG_DEBUG, "Deallocating temporary section defaults");
		conf_new.defaults = nullptr;
	} else {
		log_message(LOG_DEBUG, "Deallocating section [%s]", s->servname.c_str());
	}
	std::vector<SERVICE_OPTIONS::sni_entry> secondaries;
	// The list is moved out first, so the section no longer holds the entries while each one gives
	// back the single reference it held.
	secondaries.swap(s->servername_list);
	for (SERVICE_OPTIONS::sni_entry &e : secondaries)
		section_release(e.section);
	// The hook lets the TLS layer free what it built for the section, such as its context, before
	// the record is deleted.
	if (hooks().section_release)
		hooks().section_release(s);
	delete s; // its secrets are wiped as their buffers go
}

void section_acquire(const SERVICE_OPTIONS *s)
{
	s->run->refcount.fetch_add(1);
}

void section_release(const SERVICE_OPTIONS *s)
{
	// fetch_sub returns the count before the decrement, so LEFT is the new count. A section held
	// only by its set goes from 1 to 0 and is freed here.
	int left = s->run->refcount.fetch_sub(1) - 1;
	if (left < 0)
		INTERNAL_ERROR("Negative section reference counter");
	if (left == 0)
		section_free(const_cast<SERVICE_OPTIONS *>(s)); // the last reference owns it
}

void conf_set_clear(conf_set *set)
{
	SERVICE_OPTIONS *s = set->defaults;
	while (s) {
		// The next pointer is read before the release, because the release may free S.
		SERVICE_OPTIONS *next = s->next;
		section_release(s);
		s = next;
	}
	set->defaults = nullptr;
	set->options = DAEMON_OPTIONS();
	set->section_count = 0;
	set->include_dirs.clear();
}

void conf_where_set(SERVICE_OPTIONS *s, std::string_view keyword, std::string_view file, int line)
{
	for (conf_where &w : s->where) {
		// An existing entry is overwritten, so each keyword set this way keeps one position, its
		// latest. Target keywords use conf_where_add instead, which keeps one entry per value.
		if (w.keyword == keyword) {
			w.file = file;
			w.line = line;
			return;
		}
	}
	s->where.push_back({std::string(keyword), std::string(file), line});
}

void conf_where_add(SERVICE_OPTIONS *s, std::string_view keyword, std::string_view file, int line)
{
	s->where.push_back({std::string(keyword), std::string(file), line});
}

std::string conf_where_text(const SERVICE_OPTIONS *s, std::string_view keyword)
{
	// Searched from the end, so for a keyword recorded several times the last position wins.
	for (auto w = s->where.rbegin(); w != s->where.rend(); ++w)
		if (w->keyword == keyword)
			return w->file + ":" + std::to_string(w->line);
	return "";
}

std::string conf_where_nth(const SERVICE_OPTIONS *s, std::string_view keyword, size_t n)
{
	// N is decremented only on matching entries, because of the short-circuit. With connect
	// entries at a:1 and a:5, an N of 1 skips the first and returns "a:5".
	for (const conf_where &w : s->where)
		if (w.keyword == keyword && n-- == 0)
			return w.file + ":" + std::to_string(w.line);
	return "";
}

void conf_settings_digest_add(SERVICE_OPTIONS *s, std::string_view keyword, std::string_view value)
{
	// The previous digest, then the setting: "keyword" NUL "value" LF (a
	// keyword holds no NUL, a value no line feed).
	std::unique_ptr<EVP_MD_CTX, ossl_free> md(EVP_MD_CTX_new());
	// The 32-byte SHA-256 output overwrites the old digest, so the final value depends on every
	// earlier setting and on their order. Any OpenSSL failure is an internal error rather than a
	// partial digest.
	unsigned len = 0;
	if (!md || !EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) ||
	    !EVP_DigestUpdate(md.get(), s->settings_digest.data(), s->settings_digest.size()) ||
	    !EVP_DigestUpdate(md.get(), keyword.data(), keyword.size()) ||
	    !EVP_DigestUpdate(md.get(), "", 1) ||
	    !EVP_DigestUpdate(md.get(), value.data(), value.size()) ||
	    !EVP_DigestUpdate(md.get(), "\n", 1) ||
	    !EVP_DigestFinal_ex(md.get(), s->settings_digest.data(), &len))
		INTERNAL_ERROR("Settings digest failed");
}

static std::string label_at(const SERVICE_OPTIONS *s, const std::string &where)
{
	// The global section is recognised by its address, as the defaults of either set.
	bool global = s == conf_new.defaults || s == conf_deployed.defaults;
	std::string label = global ? "Global options" : "Service [" + s->servname + "]";
	if (!where.empty())
		label += ": " + where;
	return label;
}

std::string conf_label(const SERVICE_OPTIONS *s, std::string_view keyword)
{
	return label_at(s, conf_where_text(s, keyword));
}

std::string conf_label_nth(const SERVICE_OPTIONS *s, std::string_view keyword, size_t n)
{
	return label_at(s, conf_where_nth(s, keyword, n));
}

static std::string source_name;
static std::string start_dir; // the working directory at the first load

std::string conf_path(std::string_view value)
{
	// Absolute and empty values are kept as they are, and so is every value when no start
	// directory was recorded. With a start directory of /srv, "certs/a.pem" becomes
	// "/srv/certs/a.pem".
	if (value.empty() || value[0] == '/' || start_dir.empty())
		return std::string(value);
	return start_dir + "/" + std::string(value);
}

const std::string &conf_source_name()
{
	return source_name;
}

void conf_init_defaults()
{
	conf_set_clear(&conf_new);
	conf_new.options = DAEMON_OPTIONS();
	// The FIPS flag follows whether OpenSSL's default properties already have FIPS enabled.
	if (EVP_default_properties_is_fips_enabled(nullptr))
		conf_new.options.flags |= DAEMON_FIPS;
	SERVICE_OPTIONS *g = conf_section_create(nullptr, nullptr);
	// Settings given to the global section here reach every service section, since each one is
	// created as a copy of it.
	g->sock_opts = sockopt_defaults();
	g->local_addr.passive = 1;
	g->sessiond_addr.sa.sa_family = AF_INET;
	conf_new.defaults = g;
	log_message(LOG_INFO, "Initializing inetd mode configuration");
}

// The last section of the new set (the global one when there is none).
static SERVICE_OPTIONS *last_section()
{
	SERVICE_OPTIONS *s = conf_new.defaults;
	while (s && s->next)
		s = s->next;
	return s;
}

// The host of a target ("host:port", "[v6]:port", "port" or a path), ""
// when it names none or names it by number.
static std::string target_host_name(const std::string &target)
{
	if (target.empty() || target[0] == '/')
		return "";
	// The last colon splits off the port, so "[::1]:443" and "host:443" both work. A bare port, a
	// path, "*" and numeric IPv4 or IPv6 hosts give "", since none of them needs a name lookup.
	size_t colon = target.rfind(':');
	if (colon == std::string::npos)
		return "";
	std::string host = target.substr(0, colon);
	if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
		host = host.substr(1, host.size() - 2);
	unsigned char buf[sizeof(struct in6_addr)];
	if (host.empty() || host == "*" || inet_pton(AF_INET, host.c_str(), buf) == 1 ||
	    inet_pton(AF_INET6, host.c_str(), buf) == 1)
		return "";
	return host;
}

// A reload runs inside the chroot directory: what it reads there besides
// the files the file helper serves must be there too. Warns of what makes
// every reload of SET fail as written.
static void reload_warnings(const conf_set *set)
{
	const std::string &jail = set->options.chroot_dir;
	if (jail.empty())
		return;
	struct stat st;
	for (const std::string &dir : set->include_dirs)
		if (stat((jail + dir).c_str(), &st) || !S_ISDIR(st.st_mode))
			log_message(LOG_WARNING,
			    "Reloads will fail: included directory %s is not found inside the chroot "
			    "directory %s",
			    dir.c_str(), jail.c_str());
	// When either resolver file exists inside the jail, no host name is reported.
	if (!stat((jail + "/etc/hosts").c_str(), &st) || !stat((jail + "/etc/resolv.conf").c_str(), &st))
		return;
	for (const SERVICE_OPTIONS *s = set->defaults; s; s = s->next) {
		for (const ADDRESS_LIST *list : {&s->local_addr, &s->connect_addr, &s->redirect_addr}) {
			for (const std::string &target : list->names.texts) {
				std::string host = target_host_name(target);
				if (host.empty())
					continue;
				log_message(LOG_WARNING,
				    "Reloads will fail: service [%s] names host %s, which cannot be resolved "
				    "inside the chroot directory %s (no etc/hosts or etc/resolv.conf there)",
				    s->servname.c_str(), host.c_str(), jail.c_str());
				// Only the first host name found is reported.
				return;
			}
		}
	}
}

int conf_load_args(int argc, char *argv[])
{
	// "-check" and "-fd" take one more word, a file name or a flag none.
	const char *first = argc > 1 ? argv[1] : nullptr;
	// For example, "prog -check a.conf extra" has argc 4 and words 2, so 3 > 2 rejects argv[3],
	// "extra".
	int words = first && (conf_iequal(first, "-check") || conf_iequal(first, "-fd")) ? 2 : 1;
	if (argc - 1 > words) {
		log_message(LOG_ERR, "Unexpected command-line argument: %s", argv[words + 1]);
		conf_print_syntax();
		return 1;
	}
	return conf_load(first, argc > 2 ? argv[2] : nullptr);
}

int conf_load(const char *arg1, const char *arg2)
{
	static const char *const DEFAULT_NAME = QUARVEL_SYSCONFDIR "/quarvel/quarvel.conf";
	conf_mode mode = CONF_FILE;
	std::string name;
	bool check_only = false;
	if (!arg1) {
		name = DEFAULT_NAME;
	} else if (conf_iequal(arg1, "-check")) {
		check_only = true;
		name = arg2 ? arg2 : DEFAULT_NAME;
	} else if (conf_iequal(arg1, "-help") || conf_iequal(arg1, "-h") ||
	           conf_iequal(arg1, "--help")) {
		conf_print_help();
		return 2;
	} else if (conf_iequal(arg1, "-version") || conf_iequal(arg1, "--version") ||
	           strcmp(arg1, "-V") == 0) {
		conf_print_version();
		return 2;
	} else if (conf_iequal(arg1, "-sockets")) {
		return conf_print_sockets() ? 1 : 2;
	} else if (conf_iequal(arg1, "-options")) {
		conf_print_tls_options();
		return 2;
	} else if (conf_iequal(arg1, "-fd")) {
		if (!arg2) {
			log_message(LOG_ERR, "No file descriptor specified");
			conf_print_syntax();
			return 1;
		}
		mode = CONF_FD;
		name = arg2;
	} else if (arg1[0] == '-') {
		log_message(LOG_ERR, "Unknown command-line option: %s", arg1);
		conf_print_syntax();
		return 1;
	} else {
		name = arg1;
	}
	// A file name is made absolute by realpath, so reloads find the same file after the working
	// directory changes. An -fd argument is kept as the descriptor's number text.
	if (mode == CONF_FILE) {
		char *real = realpath(name.c_str(), nullptr);
		if (!real) {
			int err = errno;
			log_message(LOG_ERR, "Invalid configuration file name \"%s\"", name.c_str());
			log_system_error(LOG_ERR, err, "realpath");
			return 1;
		}
		name = real;
		free(real);
	}
	source_name = name;
	// The start directory is recorded only at the first load. A start in "/" or a failed getcwd
	// leaves it empty, so conf_path then returns names unchanged.
	if (start_dir.empty()) {
		char *cwd = getcwd(nullptr, 0);
		if (cwd && strcmp(cwd, "/") != 0)
			start_dir = cwd;
		free(cwd);
	}
	conf_init_defaults();
	if (conf_read(name.c_str(), mode))
		return 1;
	// A nonzero result from the section check hook fails the load, just like a read error.
	if (hooks().check_section && hooks().check_section(last_section(), true))
		return 1;
	reload_warnings(&conf_new);
	// Warnings do not fail the load; -check returns CONF_LOAD_CHECKED so the caller starts
	// nothing.
	return check_only ? CONF_LOAD_CHECKED : 0;
}
