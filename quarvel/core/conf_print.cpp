/*
 * Prints the command-line help: the syntax summary, the keyword help taken from the conf_options
 * table, the built-in defaults for -version, the socket option table for -sockets and the TLS
 * option names for -options. Everything goes through log_message at LOG_NOTICE, except failures
 * while probing socket defaults, which use LOG_ERR. Whether the FIPS provider can be loaded is
 * asked again at each use, and the answer decides which help lines and default lists appear.
 */
#include "core/conf.h"
#include "core/conf_names.h"
#include "core/conf_options.h"
#include "core/log.h"
#include "core/version.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// Forward secrecy and authenticated encryption only: ECDHE key exchange
// with AES-GCM or ChaCha20-Poly1305 (FIPS mode: AES-GCM).
const char *const CONF_CIPHERS_DEFAULT = "ECDHE+AESGCM:ECDHE+CHACHA20";
const char *const CONF_CIPHERS_FIPS = "ECDHE+AESGCM";
const char *const CONF_CIPHERSUITES_DEFAULT =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
const char *const CONF_CURVES_DEFAULT = "X25519:P-256:X448:P-521:P-384";

void conf_print_syntax()
{
	// The single space prints a blank-looking separator line; the other printers use it the same
	// way between groups.
	log_message(LOG_NOTICE, " ");
	log_message(LOG_NOTICE, "Syntax:");
	log_message(LOG_NOTICE, "quarvel [<filename> | -fd <n> | -check [<filename>] | -help | "
	                        "-version | -sockets | -options]");
	log_message(LOG_NOTICE, "    <filename>  - use specified config file");
	log_message(LOG_NOTICE, "    -fd <n>     - read the config file from a file descriptor");
	log_message(LOG_NOTICE, "    -check      - check the config file (named next) and exit");
	log_message(LOG_NOTICE, "    -help       - get config file help (also --help, -h)");
	log_message(LOG_NOTICE, "    -version    - display version and defaults (also --version, -V)");
	log_message(LOG_NOTICE, "    -sockets    - display default socket options");
	log_message(LOG_NOTICE, "    -options    - display supported TLS options");
}

void conf_print_help()
{
	conf_print_syntax();
	bool fips = fips_provider_available();
	// Starting from service scope means a table that opens with global options gets "Global
	// options:" before its first entry. A heading is printed at every change of scope, so options
	// of one scope that are not adjacent would get repeated headings.
	conf_scope scope = CONF_SCOPE_SERVICE;
	for (const conf_option &o : conf_options()) {
		if (o.scope != scope) {
			log_message(LOG_NOTICE, " ");
			log_message(LOG_NOTICE, o.scope == CONF_SCOPE_GLOBAL ? "Global options:"
			                                                     : "Service-level options:");
			scope = o.scope;
		}
		// The scope check above runs first, so a skipped FIPS-only option can still trigger a
		// heading.
		if ((o.flags & CONF_OPT_FIPS_HELP) && !fips)
			continue;
		conf_option_print_help(&o);
	}
}

// A "%-22s = %s %s" pair of lines for a list that depends on FIPS mode.
static void print_fips_pair(const char *name, const char *fips_list, const char *list)
{
	// With the provider, both lists are shown, each marked with the fips setting it applies under.
	// Without it, only LIST appears and FIPS_LIST goes unused.
	if (fips_provider_available()) {
		log_message(LOG_NOTICE, "%-22s = %s %s", name, fips_list, "(with \"fips = yes\")");
		log_message(LOG_NOTICE, "%-22s = %s %s", name, list, "(with \"fips = no\")");
	} else {
		log_message(LOG_NOTICE, "%-22s = %s", name, list);
	}
}

void conf_print_version()
{
	log_message(LOG_NOTICE, " ");
	log_message(LOG_NOTICE, "Global options:");
	if (fips_provider_available())
		log_message(LOG_NOTICE, "%-22s = %s", "fips",
		    EVP_default_properties_is_fips_enabled(nullptr) ? "yes" : "no");
	// The defaults below are literals in this function and are not read from any table.
	log_message(LOG_NOTICE, "%-22s = %ld", "RNDbytes", 1024L);
	log_message(LOG_NOTICE, "%-22s = yes", "RNDoverwrite");
	log_message(LOG_NOTICE, "%-22s = %d seconds", "TIMEOUTdrain", 30);
	log_message(LOG_NOTICE, " ");
	log_message(LOG_NOTICE, "Service-level options:");
	print_fips_pair("ciphers", CONF_CIPHERS_FIPS, CONF_CIPHERS_DEFAULT);
	log_message(LOG_NOTICE, "%-22s = %s %s", "ciphersuites", CONF_CIPHERSUITES_DEFAULT,
	    "(with TLSv1.3)");
	print_fips_pair("curves", CONF_CURVES_DEFAULT, CONF_CURVES_DEFAULT);
	log_message(LOG_NOTICE, "%-22s = %s", "debug", "daemon.notice");
	log_message(LOG_NOTICE, "%-22s = %s", "logId", "sequential");
	// There is one line for each TLS option that is switched off by default.
	log_message(LOG_NOTICE, "%-22s = %s", "options", "NO_SSLv2");
	log_message(LOG_NOTICE, "%-22s = %s", "options", "NO_SSLv3");
	log_message(LOG_NOTICE, "%-22s = %d", "securityLevel", 2);
	log_message(LOG_NOTICE, "%-22s = %ld", "sessionCacheSize", 1000L);
	log_message(LOG_NOTICE, "%-22s = %ld seconds", "sessionCacheTimeout", 300L);
	log_message(LOG_NOTICE, "%-22s = %d bytes", "stack", 65536);
	log_message(LOG_NOTICE, "%-22s = %d seconds", "ticketKeyRotation", 86400);
	log_message(LOG_NOTICE, "%-22s = %d seconds", "TIMEOUTbusy", 300);
	log_message(LOG_NOTICE, "%-22s = %d seconds", "TIMEOUTclose", 60);
	log_message(LOG_NOTICE, "%-22s = %d seconds", "TIMEOUTconnect", 10);
	log_message(LOG_NOTICE, "%-22s = %d seconds", "TIMEOUThandshake", 10);
	log_message(LOG_NOTICE, "%-22s = %d seconds", "TIMEOUTidle", 43200);
	log_message(LOG_NOTICE, "%-22s = %d seconds", "TIMEOUTocsp", 5);
	log_message(LOG_NOTICE, "%-22s = none", "verify");
}

// The operating system's default of one option, read on a fresh TCP
// socket; "write-only" when it cannot be read. False on other failures.
static bool os_default(const sockopt_row &row, std::string *out)
{
	// IPv6-level options need an AF_INET6 socket; all others are read on an IPv4 socket.
	int fd = socket(row.level == IPPROTO_IPV6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
	if (fd < 0) {
		log_message(LOG_ERR, "Failed to get %s OS default", row.name);
		log_errno("socket");
		return false;
	}
	// One buffer is wide enough for every value type. len starts at the full 64 bytes, and
	// getsockopt reduces it to the size it wrote.
	union {
		int i;
		linger l;
		timeval t;
		char text[64];
	} buf{};
	socklen_t len = sizeof buf;
	int rc = getsockopt(fd, row.level, row.optname, &buf, &len);
	// errno is saved before close, because close may overwrite it.
	int err = errno;
	close(fd);
	if (rc < 0) {
		// These errors are taken to mean the option cannot be read back. The row then shows
		// "write-only" instead of ending the listing.
		if (err == ENOPROTOOPT || err == EOPNOTSUPP || err == EINVAL) {
			*out = "write-only";
			return true;
		}
		log_message(LOG_ERR, "Failed to get %s OS default", row.name);
		log_system_error(LOG_ERR, err, "getsockopt");
		return false;
	}
	sockopt_value v;
	v.set = true;
	switch (row.type) {
	case SOCKOPT_LINGER:
		v.i[0] = buf.l.l_onoff;
		v.i[1] = buf.l.l_linger;
		break;
	case SOCKOPT_TIME:
		v.t[0] = buf.t.tv_sec;
		v.t[1] = buf.t.tv_usec;
		break;
	case SOCKOPT_TEXT:
		// Forcing the last byte to NUL keeps the text terminated even when all 64 bytes were
		// filled.
		buf.text[sizeof buf.text - 1] = '\0';
		v.text = len > 0 ? std::string(buf.text) : std::string();
		break;
	default:
		v.i[0] = buf.i;
		break;
	}
	*out = sockopt_value_text(row, v);
	return true;
}

int conf_print_sockets()
{
	log_message(LOG_NOTICE, "Socket option defaults:");
	log_message(LOG_NOTICE,
	    "    Option Name         |  Accept  |   Local  |  Remote  |OS default");
	log_message(LOG_NOTICE,
	    "    --------------------+----------+----------+----------+----------");
	for (const sockopt_row &row : sockopt_defaults()) {
		std::string os;
		// The first default that cannot be read ends the listing with 1; rows printed before it
		// stay printed.
		if (!os_default(row, &os))
			return 1;
		log_message(LOG_NOTICE, "    %-20s|%10s|%10s|%10s|%10s", row.name,
		    sockopt_value_text(row, row.value[SOCKOPT_ACCEPT]).c_str(),
		    sockopt_value_text(row, row.value[SOCKOPT_LOCAL]).c_str(),
		    sockopt_value_text(row, row.value[SOCKOPT_REMOTE]).c_str(), os.c_str());
	}
	return 0;
}

void conf_print_tls_options()
{
	log_message(LOG_NOTICE, "Supported TLS options:");
	for (const conf_name_value &o : conf_tls_option_names())
		log_message(LOG_NOTICE, "options = %s", o.name);
}
