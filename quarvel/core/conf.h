// Configuration records: the global options of one configuration set
// (DAEMON_OPTIONS) and the service sections (SERVICE_OPTIONS), which the
// reader in conf_read.cpp fills. Two sets exist: the new one being read and
// the deployed one; both are touched only by the main thread, except that
// connections read their (reference-counted) section and the workers read
// the deployed set's listening sockets under conf_lock.
#pragma once

#include "core/conf_sockopt.h"
#include "core/loop.h"
#include "core/net_address.h"
#include "core/secret_buffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

struct metrics_service;
struct ocsp_fetcher;
struct metrics_staple;
struct ocsp_status_cache;
struct tls_ticket_ring;
struct ssl_ctx_st;
struct ssl_session_st;

enum daemon_flag : unsigned {
	DAEMON_RNDOVERWRITE = 1u << 0,
	DAEMON_FOREGROUND = 1u << 1, // do not fork
	DAEMON_LOG_STDERR = 1u << 2,
	DAEMON_SYSLOG = 1u << 3,
	DAEMON_FIPS = 1u << 4,
};

// Global options of one set; owned by the set.
struct DAEMON_OPTIONS {
	int compression = 0; // 0 none, 1 deflate, 2 zlib
	std::string egd_sock;
	std::string rand_file;
	long random_bytes = 1024;
	std::string chroot_dir;
	std::string pidfile;
	int log_facility = 24; // LOG_DAEMON
	std::string output_file;
	int log_file_mode = 1; // 1 append, 2 overwrite
	int max_connections = 0;      // of all services at once; 0: no limit
	int access_log = 0;           // access_log_mode
	std::vector<int> access_fields; // access_field list; empty: all
	std::string metrics;          // address of the metrics endpoint; empty: none
	SOCKET_ADDRESS metrics_addr{}; // what it resolved to
	int drain_timeout = 30; // seconds running connections get at SIGTERM; 0: none
	int workers = 0;        // connection worker threads; 0: one per online processor
	std::string reload_status; // file told the outcome of each reload; empty: none
	unsigned flags = DAEMON_RNDOVERWRITE | DAEMON_SYSLOG;
};

// Bytes of a pre-shared key or ticket secret; wiped when the owner is freed.
struct SECRET_KEY {
	secret_bytes bytes;
};

struct PSK_ENTRY {
	std::string identity; // at most 255 characters
	SECRET_KEY key;       // 16 to 512 bytes
};

// Section flag bits (the three bytes of the flag word).
enum section_flag : uint32_t {
	SF_REQUEST_CERT = 1u << 0,
	SF_REQUIRE_CERT = 1u << 1,
	SF_VERIFY_CHAIN = 1u << 2,
	SF_VERIFY_PEER = 1u << 3,
	SF_ACCEPT = 1u << 4,
	SF_CLIENT = 1u << 5,
	SF_DELAYED_LOOKUP = 1u << 6,
	SF_SOURCE_ADDR = 1u << 7,
	SF_SESSION_RESUME = 1u << 8,
	SF_SESSIOND = 1u << 9,
	SF_PTY = 1u << 10,
	SF_TRANSPARENT_SRC = 1u << 11,
	SF_TRANSPARENT_DST = 1u << 12,
	SF_PROTOCOL_DST = 1u << 13,
	SF_RESET = 1u << 14,
	SF_RENEGOTIATION = 1u << 15,
	SF_CONNECT_BEFORE_TLS = 1u << 16,
	SF_OCSP_AIA = 1u << 17,
	SF_OCSP_NONCE = 1u << 18,
	SF_OCSP_REQUIRE = 1u << 19,
	SF_LOG_STDERR = 1u << 20,
	SF_OCSP_STAPLING = 1u << 21, // staple (server) or ask for (client) OCSP responses
	// A client section without verification keywords: the server's chain
	// and name are verified, against the system's trusted certificates when
	// no CAfile or CApath is given (set by the section checks).
	SF_VERIFY_DEFAULT = 1u << 22,
};

enum log_id_type { LOG_ID_SEQUENTIAL = 0, LOG_ID_UNIQUE = 1, LOG_ID_THREAD = 2, LOG_ID_PROCESS = 3 };

struct conn_record;
// A network a PROXY header is trusted from: an address of FAMILY with its
// first BITS bits significant, or (AF_UNIX) any local socket peer.
struct conf_net {
	int family = 0;
	unsigned char bytes[16] = {};
	int bits = 0;
};

// Where a keyword of a section was set: configuration file and line. The
// section header itself is kept under the keyword "[".
struct conf_where {
	std::string keyword; // as the keyword table names it
	std::string file;
	int line = 0;
};

// One protocol negotiation step (filled by the protocol check).
typedef task<void> (*protocol_step_fn)(conn_record *);

// What changes while a section runs. The settings of a section are built
// by the configuration reader and the section checks and then only read,
// by the main thread and by every connection that started on the section
// (a connection and its TLS object see it as const SERVICE_OPTIONS); what
// the running daemon changes lives here, one record per section, made with
// the section and freed with it (a copy of a section starts with a record
// of its own).
struct service_runtime {
	// The set holds one reference, each connection and each SNI primary
	// another; the last section_release frees the section.
	std::atomic<int> refcount{1};
	std::atomic<uint32_t> seq{0}; // connections started, numbering them
	// Connections of this service name running now, shared by the sections
	// of that name in every set (so a reload does not reset it); set by the
	// accepting thread when the section first accepts.
	std::shared_ptr<std::atomic<int>> running;
	// Counters of the section's name, given when its set is deployed with
	// the metrics endpoint on (null otherwise).
	std::shared_ptr<metrics_service> metrics;
	// An exec+connect section stops retrying (the daemon is ending).
	std::atomic<bool> retry_stop{false};
	// Listening sockets, one per accept address (-1 = closed); the main
	// thread hands them from set to set.
	std::vector<int> local_fd;
	// Sessions kept for resumption: one per connect address (client
	// sections), and the one of a delayed lookup.
	std::vector<ssl_session_st *> connect_session;
	ssl_session_st *session = nullptr;
	// The session ticket key ring (the TLS layer's).
	std::shared_ptr<tls_ticket_ring> ticket_ring;
	// Own certificate's cached OCSP response (DER), stapled until
	// ocsp_response_until (seconds since the epoch), under its read/write
	// lock; the thread that fetches it (server sections with stapling), and
	// the statuses of peer certificates learnt from responders; made by the
	// TLS layer when the context is built.
	std::shared_mutex ocsp_response_lock;
	std::vector<unsigned char> ocsp_response;
	int64_t ocsp_response_until = 0;
	std::shared_ptr<ocsp_fetcher> ocsp_fetch;
	// What the metrics show of the stapled response (with the fetcher).
	std::shared_ptr<metrics_staple> staple_stats;
	std::shared_ptr<ocsp_status_cache> ocsp_statuses;
};

// A section's runtime record: a copy of the holder gets a new record, so
// that a section made as a copy of the global section's settings shares
// nothing of its running state.
struct service_runtime_holder {
	std::unique_ptr<service_runtime> record = std::make_unique<service_runtime>();
	service_runtime_holder() = default;
	service_runtime_holder(const service_runtime_holder &) : service_runtime_holder() {}
	service_runtime_holder &operator=(const service_runtime_holder &)
	{
		record = std::make_unique<service_runtime>();
		return *this;
	}
	service_runtime *operator->() const { return record.get(); }
};

// One service section, or the global section of a set (which holds the
// service-level defaults and heads the list): its settings, and in RUN what
// changes while it runs. Copyable so that a new section starts as a copy of
// the global section's settings.
struct SERVICE_OPTIONS {
	SERVICE_OPTIONS *next = nullptr;
	service_runtime_holder run;
	ssl_ctx_st *ctx = nullptr; // built and freed by the TLS layer
	std::string servname = "quarvel";
	uint32_t uid = 0, gid = 0; // 0 = not set
	int log_level = 5;
	int log_id = LOG_ID_SEQUENTIAL;
	uint64_t stack_size = 65536;
	std::vector<sockopt_row> sock_opts;

	std::string ca_dir, ca_file, crl_dir, crl_file, ocsp_url;
	uint64_t ocsp_flags = 0;

	TEXT_LIST check_host, check_email, check_ip, config;
	std::string cipher_list, ciphersuites, cert, key;
	uint64_t session_size = 1000;
	uint64_t session_timeout = 300;
	int security_level = -1;
	uint64_t ssl_options_set = 0, ssl_options_clear = 0;
	int min_proto_version = 0, max_proto_version = 0;
	SOCKET_ADDRESS sessiond_addr{};
	std::string sni;
	struct sni_entry {
		std::string pattern;
		SERVICE_OPTIONS *section; // holds one reference
	};
	std::vector<sni_entry> servername_list;
	std::string psk_identity;
	std::vector<PSK_ENTRY> psk_keys;
	const PSK_ENTRY *psk_selected = nullptr;
	std::vector<const PSK_ENTRY *> psk_sorted;
	std::string curves;
	// Application protocols (ALPN) offered to clients in the server's order
	// of preference, or asked for by a client section: the wire form, each
	// name after its length byte; empty: no ALPN.
	std::string alpn;
	SECRET_KEY ticket_key, ticket_mac;
	// Without those: a new ticket key every this many seconds, the previous
	// one still decrypting for one more (the ring is the TLS layer's).
	int64_t ticket_rotation = 86400;
	// Keys of ticketKeyFile (80 bytes each, core/ticket_key_file.h): the
	// first makes new tickets, all decrypt; empty: none.
	std::vector<secret_bytes> ticket_file_keys;
	std::string exec_name;
	std::vector<std::string> exec_args;
	SOCKET_ADDRESS source_addr{};
	ADDRESS_LIST local_addr;   // accept targets (passive)
	ADDRESS_LIST connect_addr; // connect targets
	ADDRESS_LIST redirect_addr;
	int timeout_busy = 300, timeout_close = 60, timeout_connect = 10;
	int timeout_idle = 43200, timeout_ocsp = 5;
	int timeout_handshake = 10; // seconds for the whole TLS handshake
	int max_connections = 0;    // of this service at once; 0: no limit
	int max_client_connections = 0; // of one client address at once; 0: no limit
	int max_client_rate = 0;        // new connections of one client a second; 0: no limit
	int failover = 1; // 0 round robin, 1 priority
	std::string username; // IDENT
	int64_t retry = -1;   // milliseconds, -1 = no retry (see service_runtime::retry_stop)
	std::string protocol;
	protocol_step_fn protocol_early = nullptr, protocol_middle = nullptr, protocol_late = nullptr;
	TEXT_LIST protocol_header;
	// Destinations a CONNECT or SOCKS server lets its clients ask for
	// (dest_pattern.h); empty: only the section's own connect targets.
	TEXT_LIST protocol_allow;
	std::string protocol_host, protocol_domain, protocol_username;
	secret_text protocol_password;
	std::string protocol_authentication = "basic";
	int proxy_version = 1;                // of the PROXY header sent
	std::vector<conf_net> proxy_trusted;  // senders of an inbound header; empty: none read
	int section_number = 0;
	// Keywords' positions; a section starts with those of the global section.
	// Targets (connect, redirect) keep one entry per value, in order.
	std::vector<conf_where> where;
	// A digest of every service-level setting read for the section (the
	// global section's first; accept addresses left out), in the order read: sections read from the
	// same lines have the same digest, whatever else changed in the file.
	std::array<unsigned char, 32> settings_digest{};
	// The session id context of a server section (the TLS layer's, made
	// with its context): its name, its settings and its trusted
	// certificates and CRLs. A session resumes only where it was made.
	std::array<unsigned char, 32> session_context{};
	bool dh_shared = false; // the context uses the shared DH parameters
	uint32_t flags =
	    SF_SESSION_RESUME | SF_RESET | SF_RENEGOTIATION | SF_OCSP_REQUIRE | SF_OCSP_STAPLING;
};

// One configuration set: global options plus the global section, which heads
// the list of sections.
struct conf_set {
	DAEMON_OPTIONS options;
	SERVICE_OPTIONS *defaults = nullptr; // owned through its reference
	int section_count = 0;
	std::vector<std::string> include_dirs; // directories read by "include"
};

extern conf_set conf_new;      // being read
extern conf_set conf_deployed; // running

// The first service section of SET (after its defaults), or null.
inline SERVICE_OPTIONS *conf_first_section(const conf_set *set)
{
	return set->defaults ? set->defaults->next : nullptr;
}

// Configuration source kinds for conf_read.
enum conf_mode { CONF_RELOAD = 0, CONF_FILE = 1, CONF_FD = 2 };

// Sections are checked and their TLS parts freed through the layer hooks
// (core/hooks.h).

// Guards replacement of the deployed set: deploy and free take it for
// writing, readers of the deployed list for reading.
extern std::shared_mutex conf_lock;

// Reference counting with atomic operations; the last release frees the
// section (and releases its SNI secondaries).
void section_acquire(const SERVICE_OPTIONS *section);
void section_release(const SERVICE_OPTIONS *section);

// The command line: 0 a configuration was read and checked, 1 error, 2
// only information was printed, 3 a configuration was read and checked for
// "-check" (nothing is to be started).
enum { CONF_LOAD_CHECKED = 3 };
int conf_load(const char *arg1, const char *arg2);
// conf_load on a program's arguments; more of them than its first one
// takes is an error (1).
int conf_load_args(int argc, char *argv[]);
void conf_init_defaults();
int conf_read(const char *name, conf_mode mode);
// Frees a set's global section and every section after it (no references
// taken by connections exist before deployment).
void conf_set_clear(conf_set *set);
// The configuration name kept for reloads ("-fd" gives the number).
const std::string &conf_source_name();
// A configured file or directory name made absolute against the working
// directory the program started in, so that it names the same file on a
// reload of a daemon that has changed to "/" since; empty stays empty.
std::string conf_path(std::string_view value);

// Built-in lists a section without its own gets when it is checked.
extern const char *const CONF_CIPHERS_DEFAULT, *const CONF_CIPHERS_FIPS;
extern const char *const CONF_CIPHERSUITES_DEFAULT, *const CONF_CURVES_DEFAULT;

// Records where KEYWORD of S was set (the latest setting counts).
void conf_where_set(SERVICE_OPTIONS *s, std::string_view keyword, std::string_view file, int line);
// Records where target N (from 0) of KEYWORD of S was set.
void conf_where_add(SERVICE_OPTIONS *s, std::string_view keyword, std::string_view file, int line);
// "FILE:LINE" of KEYWORD in S (its latest setting), "" when it was not set
// in a file.
std::string conf_where_text(const SERVICE_OPTIONS *s, std::string_view keyword);
// "FILE:LINE" of the Nth (from 0) value of a target KEYWORD of S, "" when
// unknown.
std::string conf_where_nth(const SERVICE_OPTIONS *s, std::string_view keyword, size_t n);
// Adds the setting KEYWORD = VALUE to the settings digest of S.
// conf_label for the Nth (from 0) value of a target KEYWORD of S.
std::string conf_label_nth(const SERVICE_OPTIONS *s, std::string_view keyword, size_t n);
void conf_settings_digest_add(SERVICE_OPTIONS *s, std::string_view keyword, std::string_view value);
// The label of messages about KEYWORD of S: "Service [NAME]: FILE:LINE",
// "Service [NAME]" without a position, "Global options: FILE:LINE" or
// "Global options" for the global section.
std::string conf_label(const SERVICE_OPTIONS *s, std::string_view keyword);

void conf_print_syntax();
void conf_print_help();
void conf_print_version();
int conf_print_sockets();
void conf_print_tls_options();

// A new section named NAME with the service-level settings of DEFAULTS
// (a fresh default section when DEFAULTS is null); its address lists keep
// only their target names.
SERVICE_OPTIONS *conf_section_create(const SERVICE_OPTIONS *defaults, const char *name);
