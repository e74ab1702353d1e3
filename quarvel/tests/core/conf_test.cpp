/*
 * Tests the configuration loader end to end. Each case writes text to a file in a fresh temporary
 * directory, loads it with conf_load into the shared global conf_new, then checks either the exact
 * error line in the collected log or the fields that were set. conf_new is cleared after every
 * load, so cases do not leak into each other. The resolver is replaced with a numeric-only lookup
 * and the layer hooks with an empty table, so results depend only on the text given. One test
 * installs its own hook and removes it at the end.
 */
#include "core/conf.h"
#include "core/hooks.h"
#include "core/context.h"
#include "core/log.h"
#include "core/net_address.h"
#include "core/tracked_alloc.h"

#include "../test_util.h"

#include <gtest/gtest.h>
#include <array>
#include <netdb.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

namespace {

// Resolves numeric hosts only, so that tests never wait for DNS.
int numeric_lookup(const char *host, const char *port, const addrinfo *hints, addrinfo **res)
{
	// hints is const, so a copy gets the numeric flags. With them, a host name such as
	// no.such.host.invalid fails at once with an error instead of a DNS query, which keeps the
	// "Failed to resolve" cases fast and fixed.
	addrinfo h = *hints;
	h.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
	return getaddrinfo(host, port, &h, res);
}
// The resolver's pause hook returns at once, so no test waits in it.
void no_pause() {}
// Installed in SetUp and removed by passing nullptr in TearDown.
const resolver_ops numeric_ops = {
	.lookup = numeric_lookup, .release = freeaddrinfo, .pause = no_pause};

// Each test gets its own temporary directory, and path names the main configuration file inside
// it.
struct conf_fixture : ::testing::Test {
	std::string dir;
	std::string path;

	void SetUp() override
	{
		// Allocation tracking, a context and an empty log are set up before any load, because
		// conf_load logs while it reads.
		tracked_init();
		context_create("ui");
		log_reset_for_tests();
		resolver_set_ops(&numeric_ops);
		// An empty hook table, so no section check runs unless a test installs one.
		hooks_install({});
		dir = temp_dir();
		path = dir + "/test.conf";
	}
	void TearDown() override
	{
		// Frees whatever the last load left in conf_new, whether it succeeded or failed.
		conf_set_clear(&conf_new);
		resolver_set_ops(nullptr);
		log_reset_for_tests();
		// The directory is removed through the shell. The (void)! drops the return value without a
		// warning.
		std::string cmd = "rm -rf '" + dir + "'";
		(void)!system(cmd.c_str());
	}
	// MODE defaults to 0600, an owner-only file. The PSK test passes 0604 to get the
	// insecure-permissions warning.
	void write(const std::string &file, const std::string &text, mode_t mode = 0600)
	{
		std::ofstream(file, std::ios::binary) << text;
		// The mode is set after writing, because the stream creates the file with the umask's
		// mode.
		chmod(file.c_str(), mode);
	}
	// Loads TEXT as the configuration file; returns conf_load's result.
	int load(const std::string &text)
	{
		write(path, text);
		// The log is emptied first, so log_collect afterwards returns only this load's messages.
		log_reset_for_tests();
		// Returns 0 on success and 1 on a configuration error. The second argument, used by
		// options such as "-fd", is null here.
		return conf_load(path.c_str(), nullptr);
	}
	// defaults is the global section. The [name] sections follow it through next, in file order.
	SERVICE_OPTIONS *global() { return conf_new.defaults; }
	SERVICE_OPTIONS *first() { return conf_new.defaults->next; }
};

// A configuration that must fail: line number, line as shown, message.
const char *const ALPN_ERROR =
    "The argument needs to be a comma-separated list of protocol names of 1 to 255 bytes";

// config is the whole file, line the one blamed, shown the line as echoed in the message and
// message the error text.
struct bad_case {
	const char *config;
	int line;
	const char *shown;
	const char *message;
	// When set, the message must carry the prefix "Service [name]: ", because the line sits inside
	// that section.
	const char *service = nullptr; // the section the line is in
};

// shown can differ from config. Trailing blanks are trimmed ("sslVersionMin = " shows as
// "sslVersionMin ="). Values of secret keywords, and of any unknown keyword, are shown as
// ********. A byte order mark in the middle of a file stays part of the keyword, which makes the
// keyword unknown.
const bad_case bad_cases[] = {
	{"compression = lz4\n", 1, "compression = lz4", "Specified compression type is not available"},
	{"fips = maybe\n", 1, "fips = maybe", "The argument needs to be either 'yes' or 'no'"},
	{"foreground = sometimes\n", 1, "foreground = sometimes",
	    "The argument needs to be either 'yes', 'quiet' or 'no'"},
	{"log = rotate\n", 1, "log = rotate",
	    "The argument needs to be either 'append' or 'overwrite'"},
	{"RNDbytes = 64k\n", 1, "RNDbytes = 64k",
	    "Illegal number of bytes to read from random seed files"},
	{"RNDbytes =\n", 1, "RNDbytes =", "Illegal number of bytes to read from random seed files"},
	{"RNDoverwrite = 1\n", 1, "RNDoverwrite = 1", "The argument needs to be either 'yes' or 'no'"},
	{"syslog = nope\n", 1, "syslog = nope", "The argument needs to be either 'yes' or 'no'"},
	{"ALPN = h2,,http/1.1\n", 1, "ALPN = h2,,http/1.1", ALPN_ERROR},
	{"ALPN = h2,\n", 1, "ALPN = h2,", ALPN_ERROR},
	{"ALPN =\n", 1, "ALPN =", ALPN_ERROR},
	{"client = maybe\n", 1, "client = maybe", "The argument needs to be either 'yes' or 'no'"},
	{"debug = 8\n", 1, "debug = 8", "Illegal debug level"},
	{"debug = daemon.\n", 1, "debug = daemon.", "Illegal debug level"},
	{"debug = nosuch.info\n", 1, "debug = nosuch.info", "Illegal syslog facility"},
	{"[s]\ndebug = daemon.info\n", 2, "debug = daemon.info", "Illegal debug level", "s"},
	{"debug = loud\n", 1, "debug = loud", "Illegal debug level"},
	{"delay = later\n", 1, "delay = later", "The argument needs to be either 'yes' or 'no'"},
	{"failover = random\n", 1, "failover = random",
	    "The argument needs to be either 'rr' or 'prio'"},
	{"local = no.such.host.invalid\n", 1, "local = no.such.host.invalid",
	    "Failed to resolve local address"},
	{"logId = random\n", 1, "logId = random", "Invalid connection identifier type"},
	{"OCSPaia = y\n", 1, "OCSPaia = y", "The argument needs to be either 'yes' or 'no'"},
	{"OCSPflag = NOPE\n", 1, "OCSPflag = NOPE", "Illegal OCSP flag"},
	{"OCSPnonce = 2\n", 1, "OCSPnonce = 2", "The argument needs to be either 'yes' or 'no'"},
	{"OCSPrequire = x\n", 1, "OCSPrequire = x", "The argument needs to be either 'yes' or 'no'"},
	{"options = NO_SUCH\n", 1, "options = NO_SUCH", "Illegal TLS option"},
	{"options = -\n", 1, "options = -", "Illegal TLS option"},
	{"PSKsecrets = /nonexistent/psk.txt\n", 1, "PSKsecrets = /nonexistent/psk.txt",
	    "Failed to read PSK secrets"},
	{"pty = x\n", 1, "pty = x", "The argument needs to be either 'yes' or 'no'"},
	{"renegotiation = x\n", 1, "renegotiation = x",
	    "The argument needs to be either 'yes' or 'no'"},
	{"requireCert = x\n", 1, "requireCert = x", "The argument needs to be either 'yes' or 'no'"},
	{"reset = x\n", 1, "reset = x", "The argument needs to be either 'yes' or 'no'"},
	{"retry = soon\n", 1, "retry = soon", "Illegal retry delay"},
	{"retry = -5\n", 1, "retry = -5", "Illegal retry delay"},
	{"securityLevel = 6\n", 1, "securityLevel = 6", "Illegal security level"},
	{"securityLevel = -1\n", 1, "securityLevel = -1", "Illegal security level"},
	{"setgid = nosuchgroupxyz\n", 1, "setgid = nosuchgroupxyz", "Illegal GID"},
	{"setuid = nosuchuserxyz\n", 1, "setuid = nosuchuserxyz", "Illegal UID"},
	{"sessionCacheSize = ten\n", 1, "sessionCacheSize = ten", "Illegal session cache size"},
	{"sessionCacheTimeout = 5m\n", 1, "sessionCacheTimeout = 5m",
	    "Illegal session cache timeout"},
	{"session = -1\n", 1, "session = -1", "Illegal session cache timeout"},
	{"sessionResume = x\n", 1, "sessionResume = x",
	    "The argument needs to be either 'yes' or 'no'"},
	{"sessiond = nohost.invalid:99\n", 1, "sessiond = nohost.invalid:99",
	    "Failed to resolve sessiond server address"},
	{"socket = r:so_reuseaddr=yes\n", 1, "socket = r:so_reuseaddr=yes", "Illegal socket option"},
	{"socket = l:SO_BINDTODEVICE=abcdefghijklmnop\n", 1,
	    "socket = l:SO_BINDTODEVICE=abcdefghijklmnop", "Illegal socket option"},
	{"socket = x:SO_DEBUG=yes\n", 1, "socket = x:SO_DEBUG=yes", "Illegal socket option"},
	{"socket = r:SO_RCVBUF=\n", 1, "socket = r:SO_RCVBUF=", "Illegal socket option"},
	{"socket = r:SO_RCVBUF=12a\n", 1, "socket = r:SO_RCVBUF=12a", "Illegal socket option"},
	{"socket = r:SO_LINGER=1:\n", 1, "socket = r:SO_LINGER=1:", "Illegal socket option"},
	{"socket = r:SO_KEEPALIVE=maybe\n", 1, "socket = r:SO_KEEPALIVE=maybe",
	    "Illegal socket option"},
	{"socket = rSO_DEBUG=yes\n", 1, "socket = rSO_DEBUG=yes", "Illegal socket option"},
	{"sslVersion = TLSv9\n", 1, "sslVersion = TLSv9", "Invalid protocol version"},
	{"sslVersionMax = 1.2\n", 1, "sslVersionMax = 1.2", "Invalid protocol version"},
	{"sslVersionMin = \n", 1, "sslVersionMin =", "Invalid protocol version"},
	{"stack = big\n", 1, "stack = big", "Illegal thread stack size (at least 32768 bytes needed)"},
	// Stacks the connection threads cannot run on.
	{"stack = 16384\n", 1, "stack = 16384", "Illegal thread stack size (at least 32768 bytes needed)"},
	{"stack = 4096\n", 1, "stack = 4096", "Illegal thread stack size (at least 32768 bytes needed)"},
	{"[svc]\nstack = 10\n", 2, "stack = 10", "Illegal thread stack size (at least 32768 bytes needed)",
	    "svc"},
	// Ports the system would take modulo 65536, and port 0 where a peer is meant.
	{"accept = 127.0.0.1:99999\n", 1, "accept = 127.0.0.1:99999",
	    "Port number out of range (0 to 65535)"},
	{"[web]\naccept = 65536\n", 2, "accept = 65536", "Port number out of range (0 to 65535)",
	    "web"},
	{"connect = 127.0.0.1:0\n", 1, "connect = 127.0.0.1:0", "Port number out of range (1 to 65535)"},
	{"connect = [::1]:0000070000\n", 1, "connect = [::1]:0000070000",
	    "Port number out of range (1 to 65535)"},
	{"redirect = 10.0.0.1:123456\n", 1, "redirect = 10.0.0.1:123456",
	    "Port number out of range (1 to 65535)"},
	{"connect = 127.0.0.1:22799x\n", 1, "connect = 127.0.0.1:22799x",
	    "Unknown TCP service: the port needs to be a number or a service name"},
	{"[b]\nredirect = no-such-service\n", 2, "redirect = no-such-service",
	    "Unknown TCP service: the port needs to be a number or a service name", "b"},
	{"sessiond = 127.0.0.1:65536\n", 1, "sessiond = 127.0.0.1:65536",
	    "Port number out of range (1 to 65535)"},
	{"ticketKeySecret = not-hex-at-all\n", 1, "ticketKeySecret = ********",
	    "Failed to read ticketKeySecret"},
	{"ticketMacSecret = 00112233445566778899\n", 1, "ticketMacSecret = ********",
	    "Failed to read ticketMacSecret"},
	{"ticketKeyRotation = 0\n", 1, "ticketKeyRotation = 0", "Illegal ticket key rotation period"},
	{"ticketKeyRotation = 1d\n", 1, "ticketKeyRotation = 1d", "Illegal ticket key rotation period"},
	{"TIMEOUTbusy = ten\n", 1, "TIMEOUTbusy = ten", "Illegal busy timeout"},
	{"TIMEOUTclose = 1.5\n", 1, "TIMEOUTclose = 1.5", "Illegal close timeout"},
	{"TIMEOUTconnect = \n", 1, "TIMEOUTconnect =", "Illegal connect timeout"},
	{"TIMEOUTidle = 99999999999\n", 1, "TIMEOUTidle = 99999999999", "Illegal idle timeout"},
	{"TIMEOUTocsp = 5s\n", 1, "TIMEOUTocsp = 5s", "Illegal OCSP connect timeout"},
	{"transparent = sideways\n", 1, "transparent = sideways",
	    "Selected transparent proxy mode is not available"},
	{"verify = 5\n", 1, "verify = 5", "Bad verify level"},
	{"verify = -1\n", 1, "verify = -1", "Bad verify level"},
	{"verifyChain = x\n", 1, "verifyChain = x", "The argument needs to be either 'yes' or 'no'"},
	{"verifyPeer = x\n", 1, "verifyPeer = x", "The argument needs to be either 'yes' or 'no'"},
	// Syntax
	{"# comment\n; other\n\n[s]\nfoo\n", 5, "foo", "No '=' found"},
	{"[s]\nchroot = /x\n", 2, "chroot = /x", "Specified option name is not valid here", "s"},
	// A misspelled keyword may be a secret one: its value is not shown.
	{"nosuchoption = 1\n", 1, "nosuchoption = ********", "Specified option name is not valid here"},
	{"[s]\nprotocolPasword = Pr0toc0lPassw0rd\n", 2, "protocolPasword = ********",
	    "Specified option name is not valid here", "s"},
	{"debug = 7\n\xef\xbb\xbf" "debug = 6\n", 2, "\xef\xbb\xbf" "debug = ********",
	    "Specified option name is not valid here"},
	{"   \n\t\n  include = /nonexistent-include-dir  \n", 3,
	    "include = /nonexistent-include-dir", "Failed to include directory"},
};

TEST_F(conf_fixture, bad_values_fail_with_exact_text_and_line)
{
	for (const bad_case &c : bad_cases) {
		// Every bad case must make the whole load fail, not just log a warning.
		EXPECT_EQ(load(c.config), 1) << c.config;
		std::string out = log_collect();
		std::string where = c.service ? "Service [" + std::string(c.service) + "]: " : "";
		// For "[s]\ndebug = daemon.info\n" this builds "[!] Service [s]: <path>:2: \"debug =
		// daemon.info\": Illegal debug level" followed by a newline.
		std::string want = "[!] " + where + path + ":" + std::to_string(c.line) + ": \"" +
		    c.shown + "\": " + c.message + "\n";
		EXPECT_NE(out.find(want), std::string::npos) << "want: " << want << "got:\n" << out;
		// conf_new is shared, so each case clears it before the next load.
		conf_set_clear(&conf_new);
	}
}

// A configuration that must load, and a check of what it set.
struct good_case {
	const char *config;
	// The check receives the whole set, so it can test daemon options, the global section and
	// named sections together.
	bool (*check)(const conf_set &s);
};

// getcwd with a null buffer allocates the result, which is freed here. Relative file names must
// come back joined to the working directory.
std::string in_cwd(const char *name)
{
	char *cwd = getcwd(nullptr, 0);
	std::string path = std::string(cwd) + "/" + name;
	free(cwd);
	return path;
}

// g is the global section and sec1 the first named section of a loaded set.
const SERVICE_OPTIONS &g(const conf_set &s)
{
	return *s.defaults;
}
const SERVICE_OPTIONS &sec1(const conf_set &s)
{
	return *s.defaults->next;
}
std::string text0(const SOCKET_ADDRESS &a)
{
	return addr_text(&a, addr_len(&a));
}
// Finds the row for an option name and returns its value for one kind (accept, local or remote). A
// name with no row returns a default value, so checks can read .set without a null test.
const sockopt_value &sockopt(const SERVICE_OPTIONS &s, const char *name, int kind)
{
	for (const sockopt_row &r : s.sock_opts)
		if (!strcmp(r.name, name))
			return r.value[kind];
	static sockopt_value none;
	return none;
}
// The four certificate-verification flags are compared together, so a case also proves which of
// them stay clear.
constexpr uint32_t VERIFY_BITS = SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_CHAIN | SF_VERIFY_PEER;

// Each case loads alone. A later line for the same keyword replaces the earlier one, except for
// list keywords such as accept, connect, checkEmail and config, which append.
const good_case good_cases[] = {
	{"chroot = /var/empty\n", [](const conf_set &s) { return s.options.chroot_dir == "/var/empty"; }},
	{"compression = zlib\n", [](const conf_set &s) { return s.options.compression == 2; }},
	{"compression = DEFLATE\n", [](const conf_set &s) { return s.options.compression == 1; }},
	{"EGD = /tmp/egd\n", [](const conf_set &s) { return s.options.egd_sock == "/tmp/egd"; }},
	{"fips = no\n", [](const conf_set &s) { return !(s.options.flags & DAEMON_FIPS); }},
	{"foreground = yes\n",
	    [](const conf_set &s) {
		    // foreground = yes sets both foreground and logging to stderr.
		    return (s.options.flags & (DAEMON_FOREGROUND | DAEMON_LOG_STDERR)) ==
		        (DAEMON_FOREGROUND | DAEMON_LOG_STDERR);
	    }},
	{"foreground = quiet\n",
	    [](const conf_set &s) {
		    // quiet keeps foreground but not stderr logging.
		    return (s.options.flags & (DAEMON_FOREGROUND | DAEMON_LOG_STDERR)) ==
		        DAEMON_FOREGROUND;
	    }},
	{"log = overwrite\n", [](const conf_set &s) { return s.options.log_file_mode == 2; }},
	{"output = /tmp/q.log\n", [](const conf_set &s) { return s.options.output_file == "/tmp/q.log"; }},
	{"pid = /run/q.pid\npid =\n", [](const conf_set &s) { return s.options.pidfile.empty(); }},
	{"RNDbytes = 64\n", [](const conf_set &s) { return s.options.random_bytes == 64; }},
	{"RNDfile = /dev/urandom\n", [](const conf_set &s) { return s.options.rand_file == "/dev/urandom"; }},
	{"RNDoverwrite = no\n", [](const conf_set &s) { return !(s.options.flags & DAEMON_RNDOVERWRITE); }},
	{"syslog = NO\n", [](const conf_set &s) { return !(s.options.flags & DAEMON_SYSLOG); }},
	{"[a]\naccept = 127.0.0.1:0\naccept = 8443\n",
	    [](const conf_set &s) {
		    // accept lines inside [a] land in that section only, in order and with their text kept
		    // as written. Port 0 is allowed for accept, unlike for connect.
		    return sec1(s).local_addr.names.texts ==
		            std::vector<std::string>{"127.0.0.1:0", "8443"} &&
		        (sec1(s).flags & SF_ACCEPT) && sec1(s).local_addr.passive &&
		        !(g(s).flags & SF_ACCEPT);
	    }},
	// The wire form: each name after its length; a second line replaces.
	{"ALPN = spdy/3\nALPN = h2, http/1.1\n",
	    [](const conf_set &s) { return g(s).alpn == std::string("\2h2\10http/1.1"); }},
	{"ALPN = x\n",
	    [](const conf_set &s) { return g(s).alpn == std::string("\1x"); }},
	{"ticketKeyRotation = 3600\n", [](const conf_set &s) { return g(s).ticket_rotation == 3600; }},
	{"CApath = /etc/ssl/certs\nCApath =\n", [](const conf_set &s) { return g(s).ca_dir.empty(); }},
	// Relative file names are taken from the working directory now, so that
	// a reload by a daemon in "/" finds the same files.
	{"CAfile = ca.pem\n", [](const conf_set &s) { return g(s).ca_file == in_cwd("ca.pem"); }},
	{"cert = c.pem\n",
	    [](const conf_set &s) { return g(s).cert == in_cwd("c.pem") && g(s).key.empty(); }},
	{"checkEmail = a@b\ncheckEmail = c@d\n",
	    [](const conf_set &s) { return g(s).check_email.texts.size() == 2; }},
	{"checkHost = *.example.com\n",
	    [](const conf_set &s) { return g(s).check_host.texts[0] == "*.example.com"; }},
	{"checkIP = 10.0.0.1\n", [](const conf_set &s) { return g(s).check_ip.texts[0] == "10.0.0.1"; }},
	{"ciphers = HIGH\nciphersuites = TLS_AES_128_GCM_SHA256\n",
	    [](const conf_set &s) {
		    return g(s).cipher_list == "HIGH" && g(s).ciphersuites == "TLS_AES_128_GCM_SHA256";
	    }},
	{"client = yes\n", [](const conf_set &s) { return (g(s).flags & SF_CLIENT) != 0; }},
	{"config = Options:ServerPreference\nconfig = MinProtocol:TLSv1.2\n",
	    [](const conf_set &s) { return g(s).config.texts[1] == "MinProtocol:TLSv1.2"; }},
	{"connect = 127.0.0.1:25\nconnect = host.example:25\n",
	    [](const conf_set &s) { return g(s).connect_addr.names.texts.size() == 2; }},
	{"CRLpath = /crl\nCRLfile = crl.pem\n",
	    [](const conf_set &s) {
		    // CRLpath is kept as written, while CRLfile is made absolute against the working
		    // directory.
		    return g(s).crl_dir == "/crl" && g(s).crl_file == in_cwd("crl.pem");
	    }},
	{"curve = P-256\n", [](const conf_set &s) { return g(s).curves == "P-256"; }},
	{"debug = 7\n", [](const conf_set &s) { return g(s).log_level == 7; }},
	{"debug = debug\n", [](const conf_set &s) { return g(s).log_level == 7; }},
	{"DEBUG = DEBUG\n", [](const conf_set &s) { return g(s).log_level == 7; }},
	{"debug = local3.err\n",
	    [](const conf_set &s) { return g(s).log_level == 3 && s.options.log_facility == 152; }},
	{"[s]\ndebug = info\n",
	    [](const conf_set &s) { return sec1(s).log_level == 6 && g(s).log_level == 5; }},
	{"delay = yes\n", [](const conf_set &s) { return (g(s).flags & SF_DELAYED_LOOKUP) != 0; }},
	{"exec = /bin/cat\n",
	    [](const conf_set &s) {
		    // exec alone makes the argument vector just the program path.
		    return g(s).exec_name == "/bin/cat" &&
		        g(s).exec_args == std::vector<std::string>{"/bin/cat"};
	    }},
	{"execArgs = cat  -u\t-v\nexec = /bin/cat\n",
	    [](const conf_set &s) {
		    // execArgs is split on runs of blanks and tabs. It may come before exec, and exec does
		    // not replace it.
		    return g(s).exec_args == std::vector<std::string>{"cat", "-u", "-v"};
	    }},
	{"failover = rr\n", [](const conf_set &s) { return g(s).failover == 0; }},
	{"ident = nobody\n", [](const conf_set &s) { return g(s).username == "nobody"; }},
	{"key = k.pem\n", [](const conf_set &s) { return g(s).key == in_cwd("k.pem"); }},
	{"local = 127.0.0.1\n",
	    [](const conf_set &s) {
		    // local without a port gets port 0 and sets SF_SOURCE_ADDR.
		    return text0(g(s).source_addr) == "127.0.0.1:0" && (g(s).flags & SF_SOURCE_ADDR);
	    }},
	{"logId = unique\n", [](const conf_set &s) { return g(s).log_id == LOG_ID_UNIQUE; }},
	{"logId = PROCESS\n", [](const conf_set &s) { return g(s).log_id == LOG_ID_PROCESS; }},
	{"OCSP = http://127.0.0.1:8888\n",
	    [](const conf_set &s) { return g(s).ocsp_url == "http://127.0.0.1:8888"; }},
	{"OCSPaia = yes\nOCSPnonce = yes\nOCSPrequire = no\n",
	    [](const conf_set &s) {
		    // OCSPrequire is on by default, so "no" must clear it while the other two are set.
		    return (g(s).flags & (SF_OCSP_AIA | SF_OCSP_NONCE | SF_OCSP_REQUIRE)) ==
		        (SF_OCSP_AIA | SF_OCSP_NONCE);
	    }},
	{"OCSPflag = NOCERTS\nOCSPflag = notime\n",
	    [](const conf_set &s) { return g(s).ocsp_flags == 0x801; }},
	{"options = NO_TICKET\noptions = -NO_TLSv1\n",
	    [](const conf_set &s) {
		    // A leading "-" puts the option into the clear mask instead of the set mask.
		    return g(s).ssl_options_set == SSL_OP_NO_TICKET &&
		        g(s).ssl_options_clear == SSL_OP_NO_TLSv1;
	    }},
	{"options = -NO_TICKET\n",
	    [](const conf_set &s) {
		    // A cleared option adds nothing to the set mask.
		    return g(s).ssl_options_clear == SSL_OP_NO_TICKET && g(s).ssl_options_set == 0;
	    }},
	{"options = EPHEMERAL_RSA\n",
	    [](const conf_set &s) { return g(s).ssl_options_set == 0 && g(s).ssl_options_clear == 0; }},
	{"options = ALL\n", [](const conf_set &s) { return g(s).ssl_options_set == 0x80000850; }},
	{"protocol = smtp\nprotocolAuthentication = ntlm\nprotocolDomain = CORP\n"
	 "protocolHeader = X-A: b=c\nprotocolHeader = X-B: d\nprotocolHost = mail:25\n"
	 "protocolPassword = pw\nprotocolUsername = user\n",
	    [](const conf_set &s) {
		    const SERVICE_OPTIONS &o = g(s);
		    // protocolHeader keeps an '=' inside its value, and the two header lines append.
		    return o.protocol == "smtp" && o.protocol_authentication == "ntlm" &&
		        o.protocol_domain == "CORP" && o.protocol_header.texts.size() == 2 &&
		        o.protocol_header.texts[0] == "X-A: b=c" && o.protocol_host == "mail:25" &&
		        o.protocol_password == "pw" && o.protocol_username == "user";
	    }},
	{"PSKidentity = client1\n", [](const conf_set &s) { return g(s).psk_identity == "client1"; }},
	{"pty = yes\n", [](const conf_set &s) { return (g(s).flags & SF_PTY) != 0; }},
	{"redirect = 127.0.0.1:80\n",
	    [](const conf_set &s) { return g(s).redirect_addr.names.texts.size() == 1; }},
	{"renegotiation = no\nreset = no\nsessionResume = no\n",
	    [](const conf_set &s) {
		    // These three flags are on by default, so this case proves that "no" turns them off.
		    return !(g(s).flags & (SF_RENEGOTIATION | SF_RESET | SF_SESSION_RESUME));
	    }},
	{"requireCert = yes\n",
	    [](const conf_set &s) {
		    // requireCert = yes also sets request. A following "no" clears only require and leaves
		    // request on.
		    return (g(s).flags & VERIFY_BITS) == (SF_REQUEST_CERT | SF_REQUIRE_CERT);
	    }},
	{"requireCert = yes\nrequireCert = no\n",
	    [](const conf_set &s) { return (g(s).flags & VERIFY_BITS) == SF_REQUEST_CERT; }},
	{"retry = yes\n", [](const conf_set &s) { return g(s).retry == 1000; }},
	{"retry = yes\nretry = no\n", [](const conf_set &s) { return g(s).retry == -1; }},
	{"retry = 250\n", [](const conf_set &s) { return g(s).retry == 250; }},
	{"securityLevel = 3\n", [](const conf_set &s) { return g(s).security_level == 3; }},
	{"[svc]\nservice = other\n",
	    [](const conf_set &s) { return sec1(s).servname == "other" && g(s).servname == "quarvel"; }},
	{"setgid = 0\nsetuid = root\n", [](const conf_set &s) { return g(s).gid == 0 && g(s).uid == 0; }},
	{"setuid = 1234\nsetgid = 4321\n",
	    [](const conf_set &s) { return g(s).uid == 1234 && g(s).gid == 4321; }},
	{"sessionCacheSize = 10\nsession = 60\n",
	    [](const conf_set &s) { return g(s).session_size == 10 && g(s).session_timeout == 60; }},
	{"sessiond = 127.0.0.1:54321\n",
	    [](const conf_set &s) {
		    // A sessiond address also forces SSL_OP_NO_TICKET into the set mask.
		    return text0(g(s).sessiond_addr) == "127.0.0.1:54321" && (g(s).flags & SF_SESSIOND) &&
		        g(s).ssl_options_set == SSL_OP_NO_TICKET;
	    }},
	{"sni = primary:host.example\n", [](const conf_set &s) { return g(s).sni == "primary:host.example"; }},
	{"socket = r:SO_LINGER=1:10\n",
	    [](const conf_set &s) {
		    const sockopt_value &v = sockopt(g(s), "SO_LINGER", SOCKOPT_REMOTE);
		    // SO_LINGER takes two integers, as in "1:10".
		    return v.set && v.i[0] == 1 && v.i[1] == 10;
	    }},
	{"socket = a:SO_REUSEADDR=no\nsocket = l:SO_RCVTIMEO=5\nsocket = l:SO_BINDTODEVICE=eth0\n",
	    [](const conf_set &s) {
		    const sockopt_value &r = sockopt(g(s), "SO_REUSEADDR", SOCKOPT_ACCEPT);
		    const sockopt_value &t = sockopt(g(s), "SO_RCVTIMEO", SOCKOPT_LOCAL);
		    // SO_REUSEADDR=no is stored as set with value 0. SO_RCVTIMEO=5 becomes 5 seconds and 0
		    // in the second time slot. SO_BINDTODEVICE keeps its text.
		    return r.set && r.i[0] == 0 && t.set && t.t[0] == 5 && t.t[1] == 0 &&
		        sockopt(g(s), "SO_BINDTODEVICE", SOCKOPT_LOCAL).text == "eth0";
	    }},
	{"sslVersion = TLSv1.2\n",
	    [](const conf_set &s) {
		    // TLSv1.2 is the wire value 0x303, stored as both minimum and maximum. "all" resets
		    // both to 0.
		    return g(s).min_proto_version == 0x303 && g(s).max_proto_version == 0x303;
	    }},
	{"sslVersion = TLSv1.2\nsslVersion = all\n",
	    [](const conf_set &s) { return g(s).min_proto_version == 0 && g(s).max_proto_version == 0; }},
	{"sslVersionMin = TLSv1.3\nsslVersionMax = tlsv1.2\n",
	    [](const conf_set &s) {
		    // Version names are matched without regard to case. A minimum above the maximum is
		    // still accepted at load time.
		    return g(s).min_proto_version == 0x304 && g(s).max_proto_version == 0x303;
	    }},
	{"stack = 131072\n", [](const conf_set &s) { return g(s).stack_size == 131072; }},
	{"stack = 32768\n", [](const conf_set &s) { return g(s).stack_size == 32768; }},
	{"[a]\naccept = 0\nconnect = 127.0.0.1:65535\nconnect = smtp\n",
	    [](const conf_set &s) { return sec1(s).connect_addr.names.texts.size() == 2; }},
	{"ticketKeySecret = 009e604a6e419cd6a010ed980eea3d8a\n"
	 "ticketMacSecret = 00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:"
	 "10:11:12:13:14:15:16:17:18:19:1a:1b:1c:1d:1e:1f\n",
	    [](const conf_set &s) {
		    // Hex may be given plain or with colon separators. 32 digits give 16 bytes and 64 give
		    // 32.
		    return g(s).ticket_key.bytes.size() == 16 && g(s).ticket_key.bytes[15] == 0x0f &&
		        g(s).ticket_mac.bytes.size() == 32;
	    }},
	{"TIMEOUTbusy = 1\nTIMEOUTclose = 2\nTIMEOUTconnect = 3\nTIMEOUTidle = 4\n"
	 "TIMEOUTocsp = 10\n",
	    [](const conf_set &s) {
		    const SERVICE_OPTIONS &o = g(s);
		    // Each timeout keyword fills its own field, with no cross-effects between them.
		    return o.timeout_busy == 1 && o.timeout_close == 2 && o.timeout_connect == 3 &&
		        o.timeout_idle == 4 && o.timeout_ocsp == 10;
	    }},
	{"transparent = both\n",
	    [](const conf_set &s) {
		    return (g(s).flags & (SF_TRANSPARENT_SRC | SF_TRANSPARENT_DST)) ==
		        (SF_TRANSPARENT_SRC | SF_TRANSPARENT_DST);
	    }},
	{"transparent = yes\n",
	    [](const conf_set &s) {
		    // transparent = yes sets only the source flag, while "both" sets both and "none"
		    // clears both.
		    return (g(s).flags & (SF_TRANSPARENT_SRC | SF_TRANSPARENT_DST)) == SF_TRANSPARENT_SRC;
	    }},
	{"transparent = both\ntransparent = none\n",
	    [](const conf_set &s) { return !(g(s).flags & (SF_TRANSPARENT_SRC | SF_TRANSPARENT_DST)); }},
	{"verify = 0\n", [](const conf_set &s) { return (g(s).flags & VERIFY_BITS) == SF_REQUEST_CERT; }},
	{"verify = 2\n",
	    [](const conf_set &s) {
		    // verify 2 gives request, require and chain. A later verify 4 replaces chain with
		    // peer, because the last line wins.
		    return (g(s).flags & VERIFY_BITS) ==
		        (SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_CHAIN);
	    }},
	{"verify = 3\nverify = 4\n",
	    [](const conf_set &s) {
		    return (g(s).flags & VERIFY_BITS) ==
		        (SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_PEER);
	    }},
	{"verifyChain = yes\nverifyChain = no\n",
	    [](const conf_set &s) {
		    // verifyChain = yes turns on request, require and chain. A following "no" clears only
		    // chain.
		    return (g(s).flags & VERIFY_BITS) == (SF_REQUEST_CERT | SF_REQUIRE_CERT);
	    }},
	{"verifyPeer = yes\n",
	    [](const conf_set &s) { return (g(s).flags & VERIFY_BITS) == VERIFY_BITS - SF_VERIFY_CHAIN; }},
	// Syntax
	{"\xef\xbb\xbf" "debug = 6\n", [](const conf_set &s) { return g(s).log_level == 6; }},
	{"de\rbug = 4\r\n", [](const conf_set &s) { return g(s).log_level == 4; }},
	{"  protocolHeader\t=  a = b  \n",
	    [](const conf_set &s) { return g(s).protocol_header.texts[0] == "a = b"; }},
	{"[ my svc ]\n", [](const conf_set &s) { return sec1(s).servname == " my svc "; }},
	{"debug = 7\nconnect = 127.0.0.1:5\nsocket = r:SO_KEEPALIVE=yes\n[a]\nconnect = 6\n[b]\n",
	    [](const conf_set &s) {
		    const SERVICE_OPTIONS &a = sec1(s), &b = *a.next;
		    // Global lines before the first section are inherited. [a] inherits debug 7 and the
		    // global connect, then appends its own, giving 2 entries. [b] has only the inherited
		    // one, and the global section keeps 1. Each section's address list points at itself as
		    // parent, its run data is held once, and [b] ends the list.
		    return a.log_level == 7 && a.connect_addr.names.texts.size() == 2 &&
		        b.connect_addr.names.texts.size() == 1 && g(s).connect_addr.names.texts.size() == 1 &&
		        sockopt(b, "SO_KEEPALIVE", SOCKOPT_REMOTE).set && s.section_count == 2 &&
		        a.connect_addr.parent == &a.connect_addr && a.run->refcount == 1 && !b.next;
	    }},
};

TEST_F(conf_fixture, good_values_set_their_fields)
{
	// Each case must load with status 0 before its check is run. The log is printed on failure.
	for (const good_case &c : good_cases) {
		int rc = load(c.config);
		std::string out = log_collect();
		ASSERT_EQ(rc, 0) << c.config << out;
		EXPECT_TRUE(c.check(conf_new)) << c.config;
		// Cleared before the next case, since conf_new is shared.
		conf_set_clear(&conf_new);
	}
}

// The settings digest of a section follows the service-level lines it was
// read from (the global section's first), not the rest of the file.
TEST_F(conf_fixture, settings_digest_follows_the_section_lines)
{
	// Loads TEXT, copies the 32-byte digest of the section named NAME, then clears the set. If
	// NAME is not found, the result stays all zeros.
	auto digest = [&](const std::string &text, const char *name) {
		EXPECT_EQ(load(text), 0) << log_collect();
		std::array<unsigned char, 32> d{};
		for (const SERVICE_OPTIONS *x = conf_new.defaults->next; x; x = x->next)
			if (x->servname == name)
				d = x->settings_digest;
		conf_set_clear(&conf_new);
		return d;
	};
	const std::string a = "[a]\nconnect = 1\nverifyChain = yes\n", b = "[b]\nconnect = 2\n";
	auto base = digest("debug = 5\n" + a + b, "a");
	// The digest of a loaded section is never all zeros.
	EXPECT_NE(base, (std::array<unsigned char, 32>{}));
	// Comments, the daemon-level pid line and a change inside [b] leave the digest of [a]
	// unchanged.
	EXPECT_EQ(digest("debug = 5\n# a comment\npid = /tmp/x.pid\n" + a + "[b]\nconnect = 3\n", "a"),
	    base);
	// Changing one line inside [a] changes its digest.
	EXPECT_NE(digest("debug = 5\n[a]\nconnect = 1\nverifyChain = no\n" + b, "a"), base);
	// A changed service-level global line (debug) also changes it, because sections take those
	// lines as their base.
	EXPECT_NE(digest("debug = 6\n" + a + b, "a"), base);
	EXPECT_EQ(digest("debug = 5\n" + b + a, "a"), base); // other sections do not count
}

TEST_F(conf_fixture, defaults)
{
	ASSERT_EQ(load("# nothing set\n"), 0);
	// With a file of only a comment, every field keeps its built-in default. The values below are
	// those defaults.
	const SERVICE_OPTIONS &o = *conf_new.defaults;
	EXPECT_EQ(o.servname, "quarvel");
	EXPECT_EQ(o.log_level, 5);
	EXPECT_EQ(o.stack_size, 65536u);
	EXPECT_EQ(o.session_size, 1000u);
	EXPECT_EQ(o.session_timeout, 300u);
	EXPECT_EQ(o.security_level, -1);
	EXPECT_EQ(o.timeout_busy, 300);
	EXPECT_EQ(o.timeout_close, 60);
	EXPECT_EQ(o.timeout_connect, 10);
	EXPECT_EQ(o.timeout_idle, 43200);
	EXPECT_EQ(o.timeout_ocsp, 5);
	EXPECT_EQ(o.failover, 1);
	EXPECT_EQ(o.retry, -1);
	EXPECT_EQ(o.protocol_authentication, "basic");
	// Exactly these five flags are on. Verification, client mode and every other flag are off.
	EXPECT_EQ(o.flags, SF_SESSION_RESUME | SF_RESET | SF_RENEGOTIATION | SF_OCSP_REQUIRE | SF_OCSP_STAPLING);
	EXPECT_EQ(o.sessiond_addr.sa.sa_family, AF_INET);
	EXPECT_EQ(conf_new.options.random_bytes, 1024);
	EXPECT_EQ(conf_new.options.log_facility, 24);
	EXPECT_EQ(conf_new.options.log_file_mode, 1);
	// DAEMON_FIPS is masked out, so its default is left open by this test.
	EXPECT_EQ(conf_new.options.flags & ~DAEMON_FIPS, DAEMON_RNDOVERWRITE | DAEMON_SYSLOG);
	EXPECT_TRUE(sockopt(o, "SO_REUSEADDR", SOCKOPT_ACCEPT).set);
	// TCP_NODELAY is preset for the remote socket only, not for accepted ones.
	EXPECT_TRUE(sockopt(o, "TCP_NODELAY", SOCKOPT_REMOTE).set);
	EXPECT_FALSE(sockopt(o, "TCP_NODELAY", SOCKOPT_ACCEPT).set);
	std::string out = log_collect();
	EXPECT_NE(out.find("[.] Reading configuration from file " + path), std::string::npos) << out;
	EXPECT_NE(out.find("[.] UTF-8 byte order mark not detected"), std::string::npos);
	EXPECT_NE(out.find("[ ] Initializing inetd mode configuration"), std::string::npos);
}

TEST_F(conf_fixture, long_lines_continue_as_the_next_line)
{
	std::string comment = "#" + std::string(16382, 'x'); // exactly 16383 characters
	ASSERT_EQ(load(comment + "debug = 6\nfoo\n"), 1);
	EXPECT_EQ(conf_new.defaults->log_level, 6);
	std::string out = log_collect();
	EXPECT_NE(out.find(path + ":3: \"foo\": No '=' found"), std::string::npos) << out;
}

TEST_F(conf_fixture, byte_order_mark_is_reported)
{
	// A leading byte order mark is skipped and logged, and does not break the comment after it.
	ASSERT_EQ(load("\xef\xbb\xbf# hello\n"), 0);
	EXPECT_NE(log_collect().find("[.] UTF-8 byte order mark detected"), std::string::npos);
}

TEST_F(conf_fixture, include_reads_regular_files_in_order_into_the_current_section)
{
	std::string inc = dir + "/conf.d";
	mkdir(inc.c_str(), 0700);
	// A directory named like a configuration file is reported and skipped.
	mkdir((inc + "/sub.conf").c_str(), 0700);
	write(inc + "/b.conf", "[second]\nconnect = 2\n");
	write(inc + "/a.conf", "debug = 6\n");
	// Beside them, files that are no configuration: each would break it.
	for (const char *other : {"b.conf~", ".b.conf", "b.conf.dpkg-old", "README", ".conf"})
		write(inc + "/" + other, "[second]\ndebug = 99\n");
	// The include sits inside [first], so a.conf's debug line applies there. b.conf opens
	// [second], and the connect line after the include lands in [second], giving it "2" then "3".
	ASSERT_EQ(load("[first]\ninclude = " + inc + "\nconnect = 3\n"), 0) << log_collect();
	SERVICE_OPTIONS *a = first();
	ASSERT_TRUE(a && a->next);
	EXPECT_EQ(a->servname, "first");
	EXPECT_EQ(a->log_level, 6);
	EXPECT_EQ(a->next->servname, "second");
	EXPECT_EQ(a->next->connect_addr.names.texts, (std::vector<std::string>{"2", "3"}));
	std::string out = log_collect();
	EXPECT_NE(out.find("\"" + inc + "/sub.conf\" is not a file"), std::string::npos) << out;
	for (const char *other : {"b.conf~", ".b.conf", "b.conf.dpkg-old", "README", ".conf"})
		EXPECT_EQ(out.find(inc + "/" + other), std::string::npos) << out;
	// Files are read in name order: a.conf before b.conf.
	EXPECT_LT(out.find("file " + inc + "/a.conf"), out.find("file " + inc + "/b.conf"));

	conf_set_clear(&conf_new);
	// c.conf sorts after b.conf, so its bad line is blamed on [second]. The include line in the
	// main file also fails with its own message.
	write(inc + "/c.conf", "debug = 99\n");
	EXPECT_EQ(load("include = " + inc + "\n"), 1);
	out = log_collect();
	// b.conf opened a section before c.conf is read.
	EXPECT_NE(out.find("[!] Service [second]: " + inc +
	                   "/c.conf:1: \"debug = 99\": Illegal debug level"),
	    std::string::npos)
	    << out;
	EXPECT_NE(out.find(path + ":1: \"include = " + inc + "\": Failed to include a file"),
	    std::string::npos);
}

TEST_F(conf_fixture, include_of_itself_stops_at_a_depth_limit)
{
	std::string inc = dir + "/loop";
	mkdir(inc.c_str(), 0700);
	// The directory includes itself, so each read recurses until the depth limit stops it and
	// fails the load.
	write(inc + "/self.conf", "include = " + inc + "\n");
	EXPECT_EQ(load("include = " + inc + "\n"), 1);
	EXPECT_NE(log_collect().find("Include nesting deeper than 16 levels"), std::string::npos);
}

TEST_F(conf_fixture, psk_secrets_files)
{
	std::string psk = dir + "/psk.txt";
	write(psk, "alpha:00112233445566778899aabbccddeeff\n\nbeta:this is a long ascii key\n", 0600);
	ASSERT_EQ(load("PSKsecrets = " + psk + "\n"), 0) << log_collect();
	const std::vector<PSK_ENTRY> &keys = conf_new.defaults->psk_keys;
	ASSERT_EQ(keys.size(), 2u);
	EXPECT_EQ(keys[0].identity, "alpha");
	EXPECT_EQ(keys[0].key.bytes.size(), 16u);
	EXPECT_EQ(keys[1].identity, "beta");
	EXPECT_EQ(std::string(keys[1].key.bytes.begin(), keys[1].key.bytes.end()),
	    "this is a long ascii key");
	std::string out = log_collect();
	EXPECT_NE(out.find("PSKsecrets line 1: 16-byte hexadecimal key configured for identity "
	                   "\"alpha\""),
	    std::string::npos)
	    << out;
	EXPECT_NE(out.find("PSKsecrets line 3: 24-byte ASCII key configured for identity \"beta\""),
	    std::string::npos);
	// The file was written with mode 0600, so no permission warning is expected.
	EXPECT_EQ(out.find("Insecure file permissions"), std::string::npos);
	conf_set_clear(&conf_new);

	// Each of these is written with mode 0604, so every failure also logs the permission warning.
	// The rejected PSKsecrets line is then reported against the main file.
	struct psk_case {
		std::string content;
		const char *want;
	} cases[] = {
		{"alpha:shortkey\n", "PSKsecrets line 1: Key shorter than 16 bytes"},
		{"\nnocolon\n", "PSKsecrets line 2: Not in identity:key format"},
		{std::string(256, 'i') + ":0123456789abcdef0123\n",
		    "PSKsecrets line 1: Identity longer than 256 characters"},
		{"big:" + std::string(513, 'k') + "\n", "PSKsecrets line 1: Key longer than 512 bytes"},
		{"\n\n", "Failed to read PSK secrets"},
	};
	for (const psk_case &c : cases) {
		write(psk, c.content, 0604);
		EXPECT_EQ(load("PSKsecrets = " + psk + "\n"), 1);
		out = log_collect();
		EXPECT_NE(out.find(c.want), std::string::npos) << c.want << "\n" << out;
		EXPECT_NE(out.find("[:] Insecure file permissions on " + psk), std::string::npos);
		EXPECT_NE(out.find(": \"PSKsecrets = " + psk + "\": Failed to read PSK secrets"),
		    std::string::npos);
		conf_set_clear(&conf_new);
	}
	// An identity of exactly 255 characters is accepted, which with the 256 case fixes the limit.
	// The 20-character key is not hex, so it counts as 20 ASCII bytes, at least the 16 required.
	std::string exact(255, 'i');
	write(psk, exact + ":0123456789abcdefghij\n", 0600);
	EXPECT_EQ(load("PSKsecrets = " + psk + "\n"), 0);
}

TEST_F(conf_fixture, ticket_secret_errors)
{
	// "zz" is not hex at all, so the message names the accepted forms instead of a byte count.
	EXPECT_EQ(load("ticketKeySecret = zz\n"), 1);
	EXPECT_NE(log_collect().find("[!] Required ticketKeySecret is 16 or 32 byte hexadecimal key"),
	    std::string::npos);
	// Ten hex digits decode to 5 bytes, and that count appears in the message.
	EXPECT_EQ(load("ticketMacSecret = 0011223344\n"), 1);
	EXPECT_NE(log_collect().find(
	              "[!] ticketMacSecret value has 5 bytes instead of required 16 or 32 bytes"),
	    std::string::npos);
	// 16 bytes is one of the two accepted sizes.
	EXPECT_EQ(load("ticketMacSecret = 009e604a6e419cd6a010ed980eea3d8a\n"), 0);
	EXPECT_NE(log_collect().find("[ ] ticketMacSecret configured"), std::string::npos);
}

TEST_F(conf_fixture, secrets_never_reach_the_log)
{
	std::string psk = dir + "/psk.txt";
	write(psk, "id1:5ec7e75ec7e75ec7e75ec7e75ec7e7aa\nid2:SecretAsciiPskValue42\n");
	const char *secrets[] = {"5ec7e75ec7e75ec7e75ec7e75ec7e7aa", "SecretAsciiPskValue42",
	    "feedfacefeedfacefeedfacefeedface", "0badc0de0badc0de0badc0de0badc0de",
	    "Pr0toc0lPassw0rd"};
	// Even at debug level, with every secret keyword set and a PSK file read, none of the secret
	// values may appear anywhere in the log.
	ASSERT_EQ(load(std::string("debug = debug\nPSKsecrets = ") + psk +
	              "\nticketKeySecret = feedfacefeedfacefeedfacefeedface\n"
	              "ticketMacSecret = 0badc0de0badc0de0badc0de0badc0de\n"
	              "protocolPassword = Pr0toc0lPassw0rd\n[s]\nconnect = 1\n"),
	    0);
	std::string out = log_collect();
	for (const char *secret : secrets)
		EXPECT_EQ(out.find(secret), std::string::npos) << secret;
	conf_set_clear(&conf_new);
	// A key of 30 hex digits fails, and the failure message must not echo any part of the value.
	EXPECT_EQ(load("ticketKeySecret = feedfacefeedfacefeedfacefeedfa\n"), 1);
	out = log_collect();
	EXPECT_EQ(out.find("feedface"), std::string::npos) << out;
}

TEST_F(conf_fixture, command_line)
{
	log_reset_for_tests();
	// "-fd" with no descriptor fails and prints the syntax help after the error.
	EXPECT_EQ(conf_load("-fd", nullptr), 1);
	std::string out = log_collect();
	EXPECT_NE(out.find("[!] No file descriptor specified\n[.]  \n[.] Syntax:\n"), std::string::npos)
	    << out;
	// "-FD" is accepted in capitals, and a non-numeric descriptor fails before any read.
	EXPECT_EQ(conf_load("-FD", "abc"), 1);
	out = log_collect();
	EXPECT_NE(out.find("[!] Invalid file descriptor number\n[.]  \n[.] Syntax:\n"),
	    std::string::npos)
	    << out;
	// A file that does not exist fails at realpath, and the system error is logged after the file
	// name.
	EXPECT_EQ(conf_load("/nonexistent/quarvel.conf", nullptr), 1);
	out = log_collect();
	EXPECT_NE(out.find("[!] Invalid configuration file name \"/nonexistent/quarvel.conf\"\n"
	                   "[!] realpath: No such file or directory (2)"),
	    std::string::npos)
	    << out;
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	// 26 is the exact length of the text. Closing the write end lets the reader see end of file.
	ASSERT_EQ(::write(p[1], "debug = 3\n[x]\nconnect = 1\n", 26), 26);
	close(p[1]);
	std::string fd = std::to_string(p[0]);
	EXPECT_EQ(conf_load("-fd", fd.c_str()), 0);
	close(p[0]);
	EXPECT_EQ(conf_new.defaults->log_level, 3);
	// When reading from a descriptor, the source name is the descriptor number as text.
	EXPECT_EQ(conf_source_name(), fd);
	out = log_collect();
	EXPECT_NE(out.find("Reading configuration from descriptor " + fd), std::string::npos);
	// The descriptor was closed on the line before, so this load fails with EBADF.
	EXPECT_EQ(conf_load("-fd", fd.c_str()), 1); // closed by now
	out = log_collect();
	EXPECT_NE(out.find("[!] Cannot open configuration file " + fd + ": Bad file descriptor (9)\n"),
	    std::string::npos)
	    << out;
	EXPECT_EQ(conf_load("99999", nullptr), 1); // relative name that does not exist
	// Help, version and listing options return 2 rather than 0 or 1.
	for (const char *info : {"-help", "-h", "--help", "-VERSION", "-options", "-Sockets"})
		EXPECT_EQ(conf_load(info, nullptr), 2) << info;
	write(path, "debug = 3\n");
	// A "-check" load of a valid file returns its own status, not 0.
	EXPECT_EQ(conf_load("-check", path.c_str()), CONF_LOAD_CHECKED);
}

TEST_F(conf_fixture, section_check_runs_at_each_header_and_at_the_end)
{
	// The hook is a lambda with no captures, so it records into a static vector.
	static std::vector<std::pair<std::string, bool>> calls;
	calls.clear();
	layer_hooks table{};
	table.check_section = [](SERVICE_OPTIONS *s, bool final) {
		calls.emplace_back(s->servname, final);
		// The hook runs with final false for the section before each header, and with true for the
		// last section at end of file. It fails only for the section named "bad".
		return s->servname == "bad" ? 1 : 0;
	};
	hooks_install(table);
	EXPECT_EQ(load("[one]\n[two]\n"), 0);
	EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{
	                     {"quarvel", false}, {"one", false}, {"two", true}}));
	conf_set_clear(&conf_new);
	calls.clear();
	EXPECT_EQ(load("[bad]\n[after]\n"), 1);
	// The check failed at the [after] header for [bad], so loading stopped there. The section
	// [after] is never added.
	EXPECT_EQ(calls.size(), 2u);
	EXPECT_EQ(conf_new.defaults->next->next, nullptr);
	// The empty table is put back, so later tests run without this hook.
	hooks_install({});
}

} // namespace
