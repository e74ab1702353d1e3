#include "tls/conf_check.h"

#include "core/conf.h"
#include "core/file_broker.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/tracked_alloc.h"
#include "tls/tls_ctx.h"
#include "tls/tls_keys.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>


static bool absolute(const std::string &path)
{
	return !path.empty() && path[0] == '/';
}

// Global options: returns nullptr or the error text.
static const char *check_global(SERVICE_OPTIONS *)
{
	const DAEMON_OPTIONS &g = conf_new.options;
	if (!(g.flags & DAEMON_FOREGROUND)) {
		if (!g.output_file.empty() && !absolute(g.output_file))
			return "Log file must include full path name";
		if (!g.pidfile.empty() && !absolute(g.pidfile))
			return "Pid file must include full path name";
	}
	if (tls_apply_globals(&g))
		return "Failed to initialize TLS";
	return nullptr;
}

// Resolves every target of KEYWORD (connect or redirect) now; false after
// naming the first that gives no address, where it was set and how to
// leave it to each connection instead.
static bool targets_resolve(SERVICE_OPTIONS *s, ADDRESS_LIST *list, const char *keyword)
{
	size_t bad = 0;
	address_list_fill(list, &bad);
	if (bad >= list->names.texts.size())
		return true;
	log_message(LOG_ERR,
	    "%s: Cannot resolve %s target \"%s\" (with \"delay = yes\" it is resolved at each "
	    "connection instead)",
	    conf_label_nth(s, keyword, bad).c_str(), keyword, list->names.texts[bad].c_str());
	return false;
}

// The host part of a target: the text before its last ":", or "localhost".
static std::string target_host(const std::string &target)
{
	size_t colon = target.rfind(':');
	if (colon == std::string::npos)
		return "localhost";
	std::string host = target.substr(0, colon);
	if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
		host = host.substr(1, host.size() - 2);
	return host;
}

// Whether the configuration says how S verifies its peer.
static bool verification_set(const SERVICE_OPTIONS *s)
{
	for (const char *keyword : {"verify", "verifyChain", "verifyPeer"})
		if (!conf_where_text(s, keyword).empty())
			return true;
	return false;
}

// A client section that verifies by default checks the name it connects
// to (its SNI name: sni, or the host of protocolHost or of the first
// connect target) unless subject checks are configured.
static void default_subject_check(SERVICE_OPTIONS *s)
{
	if (!(s->flags & SF_VERIFY_DEFAULT) || s->sni.empty() || !s->check_host.texts.empty() ||
	    !s->check_email.texts.empty() || !s->check_ip.texts.empty())
		return;
	unsigned char addr[sizeof(in6_addr)];
	bool ip = inet_pton(AF_INET, s->sni.c_str(), addr) == 1 ||
	          inet_pton(AF_INET6, s->sni.c_str(), addr) == 1;
	(ip ? s->check_ip : s->check_host).texts.push_back(s->sni);
}

// The checks of one service section (or of the global section in inetd
// mode); returns nullptr or the error text.
static const char *check_service(SERVICE_OPTIONS *s, bool inetd)
{
	bool client = s->flags & SF_CLIENT;
	int endpoints = 0;
	// A client section verifies the server unless told how (or not) to; a
	// pre-shared key authenticates it instead.
	if (client && s->psk_keys.empty() && !verification_set(s))
		s->flags |= SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_CHAIN | SF_VERIFY_DEFAULT;
	if (!s->local_addr.names.texts.empty()) {
		if (!address_list_fill(&s->local_addr))
			return "Cannot resolve accept target";
		s->run->local_fd.assign(s->local_addr.addr.size(), -1);
		endpoints++;
	}
	if (s->psk_keys.empty() && !client && s->cert.empty())
		return "TLS server needs a certificate";
	bool verifying = s->flags & (SF_VERIFY_CHAIN | SF_VERIFY_PEER);
	if ((!s->check_host.texts.empty() || !s->check_email.texts.empty() ||
	        !s->check_ip.texts.empty()) &&
	    !verifying)
		return "Either \"verifyChain\" or \"verifyPeer\" has to be enabled";
	bool fips = EVP_default_properties_is_fips_enabled(nullptr);
	if (s->cipher_list.empty())
		s->cipher_list = fips ? CONF_CIPHERS_FIPS : CONF_CIPHERS_DEFAULT;
	if (s->ciphersuites.empty())
		s->ciphersuites = CONF_CIPHERSUITES_DEFAULT;
	if (!s->connect_addr.names.texts.empty()) {
		endpoints++;
		// A back end that cannot be reached is a mistake to say now, not
		// at every connection; delayed lookup leaves it to them.
		if (!(s->flags & SF_DELAYED_LOOKUP) && !targets_resolve(s, &s->connect_addr, "connect"))
			return "Cannot resolve connect target";
		if (client)
			s->run->connect_session.assign(s->connect_addr.addr.size(), nullptr);
	}
	if (s->curves.empty())
		s->curves = CONF_CURVES_DEFAULT;
	if (s->flags & SF_DELAYED_LOOKUP)
		s->failover = 1;
	if (s->key.empty())
		s->key = s->cert;
	if ((!s->ocsp_url.empty() || (s->flags & SF_OCSP_AIA)) && !(s->flags & SF_VERIFY_CHAIN))
		return "\"verifyChain\" has to be enabled for OCSP support";
	if (!s->protocol.empty()) {
		if (!hooks().protocol_check)
			return "Protocol negotiation is not available in this build";
		if (const char *err = hooks().protocol_check(s))
			return err;
	}
	if (!s->exec_name.empty())
		endpoints++;
	if (s->flags & SF_PROTOCOL_DST)
		endpoints++;
	if (!s->psk_keys.empty()) {
		s->psk_sorted.clear();
		for (const PSK_ENTRY &e : s->psk_keys)
			s->psk_sorted.push_back(&e);
		std::sort(s->psk_sorted.begin(), s->psk_sorted.end(),
		    [](const PSK_ENTRY *a, const PSK_ENTRY *b) { return a->identity < b->identity; });
		if (client) {
			if (!s->psk_identity.empty()) {
				s->psk_selected = nullptr;
				for (const PSK_ENTRY *e : s->psk_sorted)
					if (e->identity == s->psk_identity)
						s->psk_selected = e;
				if (!s->psk_selected)
					return "No key found for the specified PSK identity";
			} else {
				s->psk_selected = &s->psk_keys.front();
			}
		} else if (!s->psk_identity.empty()) {
			log_message(LOG_NOTICE, "PSK identity is ignored in the server mode");
		}
	}
	if (!s->redirect_addr.names.texts.empty()) {
		if (client)
			return "\"redirect\" is unsupported in client sections";
		if (s->flags & SF_CONNECT_BEFORE_TLS)
			return "\"redirect\" is incompatible with the specified protocol negotiation";
		if (!(s->flags & SF_DELAYED_LOOKUP) && !targets_resolve(s, &s->redirect_addr, "redirect"))
			return "Cannot resolve redirect target";
		if (!verifying)
			return "Either \"verifyChain\" or \"verifyPeer\" has to be enabled for "
			       "\"redirect\" to work";
	}
	if (!client && !s->sni.empty()) {
		size_t colon = s->sni.find(':');
		if (colon == std::string::npos)
			return "Invalid SNI parameter format";
		std::string name = s->sni.substr(0, colon);
		SERVICE_OPTIONS *primary = nullptr;
		for (SERVICE_OPTIONS *p = conf_first_section(&conf_new); p; p = p->next) {
			if (p != s && p->servname == name) {
				primary = p;
				break;
			}
		}
		if (!primary)
			return "SNI section name not found";
		if (primary->flags & SF_CLIENT)
			return "SNI primary service is a TLS client";
		primary->servername_list.push_back({s->sni.substr(colon + 1), s});
		primary->ssl_options_set |= SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION;
		s->ssl_options_set |= SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION;
		section_acquire(s);
		endpoints++;
	}
	if (client && s->sni.empty()) {
		if (!s->protocol_host.empty())
			s->sni = target_host(s->protocol_host);
		else if (!s->connect_addr.names.texts.empty())
			s->sni = target_host(s->connect_addr.names.texts.front());
	}
	default_subject_check(s);
	if (s->min_proto_version && s->max_proto_version &&
	    s->max_proto_version < s->min_proto_version)
		return "Invalid protocol version range";
	if (client) {
		if (!s->ticket_key.bytes.empty())
			log_message(LOG_NOTICE, "ticketKeySecret is ignored in the client mode");
		if (!s->ticket_mac.bytes.empty())
			log_message(LOG_NOTICE, "ticketMacSecret is ignored in the client mode");
		if (!s->ticket_file_keys.empty())
			log_message(LOG_NOTICE, "ticketKeyFile is ignored in the client mode");
	} else if (!s->ticket_file_keys.empty() && !s->ticket_key.bytes.empty()) {
		return "\"ticketKeyFile\" and \"ticketKeySecret\" cannot be used together";
	} else if (s->ticket_key.bytes.empty() != s->ticket_mac.bytes.empty()) {
		return "\"ticketKeySecret\" and \"ticketMacSecret\" must be set together";
	}
	if (verifying && s->ca_file.empty() && s->ca_dir.empty() && !(s->flags & SF_VERIFY_DEFAULT))
		return "Either \"CAfile\" or \"CApath\" has to be configured";
	if (s->flags & SF_TRANSPARENT_DST)
		endpoints++;
	if (inetd) {
		if (!s->local_addr.names.texts.empty())
			return "'accept' option is only allowed in a [section]";
		if (endpoints != 1)
			return "Inetd mode must define one endpoint";
	} else if (endpoints != 2) {
		return "Each service must define two endpoints";
	}
	if (ctx_build(s))
		return "Failed to initialize TLS context";
	if (!ctx_protocols_available(s))
		return "The TLS library offers no protocol version in the configured range";
	tls_keys_expiry_warn(s, (long long)time(nullptr));
	return nullptr;
}

// Whether listening on A and on B at once must fail: the same Unix path, or
// the same port where one of the two addresses is the other or the
// family's wildcard address.
static bool addresses_overlap(const SOCKET_ADDRESS &a, const SOCKET_ADDRESS &b)
{
	if (a.sa.sa_family != b.sa.sa_family)
		return false;
	switch (a.sa.sa_family) {
	case AF_UNIX:
		return a.un.sun_path[0] && strcmp(a.un.sun_path, b.un.sun_path) == 0;
	case AF_INET:
		return a.in.sin_port && a.in.sin_port == b.in.sin_port &&
		       (a.in.sin_addr.s_addr == b.in.sin_addr.s_addr ||
		           a.in.sin_addr.s_addr == INADDR_ANY || b.in.sin_addr.s_addr == INADDR_ANY);
	case AF_INET6:
		return a.in6.sin6_port && a.in6.sin6_port == b.in6.sin6_port &&
		       (IN6_ARE_ADDR_EQUAL(&a.in6.sin6_addr, &b.in6.sin6_addr) ||
		           IN6_IS_ADDR_UNSPECIFIED(&a.in6.sin6_addr) ||
		           IN6_IS_ADDR_UNSPECIFIED(&b.in6.sin6_addr));
	}
	return false;
}

// The accept addresses of S against those of the sections before it and
// the metrics endpoint; returns false after logging the first overlap.
static bool accept_unique(const SERVICE_OPTIONS *s)
{
	const DAEMON_OPTIONS &g = conf_new.options;
	for (const SOCKET_ADDRESS &a : s->local_addr.addr) {
		std::string text = addr_text(&a, addr_len(&a));
		if (!g.metrics.empty() && addresses_overlap(a, g.metrics_addr)) {
			log_message(LOG_ERR, "%s: Accept address %s is already used by the metrics endpoint",
			    conf_label(s, "accept").c_str(), text.c_str());
			return false;
		}
		for (const SERVICE_OPTIONS *p = conf_new.defaults->next; p != s; p = p->next) {
			for (const SOCKET_ADDRESS &b : p->local_addr.addr) {
				if (addresses_overlap(a, b)) {
					log_message(LOG_ERR, "%s: Accept address %s is already used by service [%s]",
					    conf_label(s, "accept").c_str(), text.c_str(), p->servname.c_str());
					return false;
				}
			}
		}
	}
	return true;
}

// A directory the daemon must create or write a file in at start-up.
static bool directory_usable(const std::string &dir, bool writable, int *err)
{
	struct stat st;
	if (stat(dir.c_str(), &st)) {
		*err = errno;
		return false;
	}
	if (!S_ISDIR(st.st_mode)) {
		*err = ENOTDIR;
		return false;
	}
	if (writable && access(dir.c_str(), W_OK | X_OK)) {
		*err = errno;
		return false;
	}
	return true;
}

static std::string parent_dir(const std::string &path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

// The files and directories of the global options: those start-up opens
// (log and pid files, before it changes root) must be reachable. A reload
// opens none of them again while its name stays (the running daemon keeps
// its root, pid file and log file, which it may no longer be able to open).
static bool global_paths_usable()
{
	const DAEMON_OPTIONS &g = conf_new.options;
	const DAEMON_OPTIONS &running = conf_deployed.options;
	const SERVICE_OPTIONS *d = conf_new.defaults;
	int err = 0;
	if (!g.chroot_dir.empty() && g.chroot_dir != running.chroot_dir &&
	    !directory_usable(g.chroot_dir, false, &err)) {
		log_message(LOG_ERR, "%s: Cannot use chroot directory %s: %s (%d)",
		    conf_label(d, "chroot").c_str(), g.chroot_dir.c_str(), strerror(err), err);
		return false;
	}
	if (!g.pidfile.empty() && g.pidfile != running.pidfile && !directory_usable(parent_dir(g.pidfile), true, &err)) {
		log_message(LOG_ERR, "%s: Cannot create pid file %s: %s (%d)",
		    conf_label(d, "pid").c_str(), g.pidfile.c_str(), strerror(err), err);
		return false;
	}
	// With the file helper the daemon's own rights do not tell: the log is
	// opened through it before the set is deployed (log_sinks_prepare).
	if (!g.output_file.empty() && g.output_file != running.output_file && !file_broker_pid()) {
		bool usable = access(g.output_file.c_str(), F_OK) == 0
		                  ? (access(g.output_file.c_str(), W_OK) == 0 || ((err = errno), false))
		                  : directory_usable(parent_dir(g.output_file), true, &err);
		if (!usable) {
			log_message(LOG_ERR, "%s: Cannot open log file %s: %s (%d)",
			    conf_label(d, "output").c_str(), g.output_file.c_str(), strerror(err), err);
			return false;
		}
	}
	return true;
}

// What only the whole set shows: names and addresses used twice, paths of
// the global options. Returns false after logging the first problem.
static bool check_set()
{
	if (!global_paths_usable())
		return false;
	for (const SERVICE_OPTIONS *s = conf_new.defaults->next; s; s = s->next) {
		for (const SERVICE_OPTIONS *p = conf_new.defaults->next; p != s; p = p->next) {
			if (p->servname == s->servname) {
				log_message(LOG_ERR, "%s: Section name already used at %s",
				    conf_label(s, "[").c_str(), conf_where_text(p, "[").c_str());
				return false;
			}
		}
		if (!accept_unique(s))
			return false;
	}
	return true;
}

int conf_check(SERVICE_OPTIONS *s, bool final)
{
	if (conf_new.options.flags & DAEMON_LOG_STDERR)
		s->flags |= SF_LOG_STDERR;
	else
		s->flags &= ~SF_LOG_STDERR;
	bool global = s == conf_new.defaults;
	if (global) {
		if (const char *err = check_global(s)) {
			log_message(LOG_ERR, "Global options: %s", err);
			return 1;
		}
		if (!final || s->next)
			return 0;
	}
	if (const char *err = check_service(s, global)) {
		if (global)
			log_message(LOG_ERR, "Inetd mode: %s", err);
		else
			log_message(LOG_ERR, "Service [%s]: %s", s->servname.c_str(), err);
		return 1;
	}
	if (final && !check_set())
		return 1;
	return 0;
}

void conf_check_hooks(layer_hooks *table)
{
	table->check_section = conf_check;
	table->section_release = ctx_release;
}

int conf_reload(int mode)
{
	conf_init_defaults();
	int rc = conf_read(conf_source_name().c_str(), (conf_mode)mode);
	if (!rc) {
		SERVICE_OPTIONS *last = conf_new.defaults;
		while (last && last->next)
			last = last->next;
		rc = conf_check(last, true);
	}
	if (rc) {
		log_message(LOG_ERR, "Configuration failed");
		conf_free(false);
		return 1;
	}
	return 0;
}

void conf_deploy()
{
	std::unique_lock<std::shared_mutex> hold(conf_lock);
	int n = 0;
	for (SERVICE_OPTIONS *s = conf_first_section(&conf_new); s; s = s->next)
		s->section_number = n++;
	conf_deployed = conf_new;
	conf_new = conf_set();
	conf_deployed.section_count = n;
	if (conf_deployed.defaults)
		tracked_leak_configure(n, conf_deployed.defaults->log_level >= LOG_DEBUG);
}

void conf_free(bool deployed)
{
	std::unique_lock<std::shared_mutex> hold(conf_lock);
	conf_set_clear(deployed ? &conf_deployed : &conf_new);
}
