#include "connections/metrics_endpoint.h"

#include "connections/net_socket.h"
#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/metrics_text.h"
#include "core/pollset.h"
#include "tls/tls_verify.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A scrape is one request: a client that has not sent it whole within
// REQUEST_SECONDS of connecting, or not taken the answer within
// ANSWER_SECONDS, is dropped. With MAX_CLIENTS held, a new client takes the
// place of the oldest one still to send its request; only when every
// client is being answered is the new one refused.
constexpr int REQUEST_SECONDS = 2;
constexpr int ANSWER_SECONDS = 10;
constexpr size_t MAX_CLIENTS = 16;
constexpr size_t MAX_REQUEST = 8192;

struct endpoint_state {
	int fd = -1;              // the listener (main thread's)
	std::string text;         // its configured address
	SOCKET_ADDRESS addr{};    // and the address bound
	int stop[2] = {-1, -1};   // a byte on it ends the thread
	pthread_t thread{};
	bool running = false;
	bool wanted = false;      // the daemon loop runs: keep a thread
	// A listener bound for a set not yet deployed (-1: none).
	int pending_fd = -1;
	std::string pending_text;
	SOCKET_ADDRESS pending_addr{};
};
endpoint_state endpoint;

// One scraper's connection: its request as read, then the answer left to
// send.
struct scraper {
	int fd = -1;
	std::string in, out;
	size_t sent = 0;
	time_t deadline = 0;        // for the whole request
	time_t deadline_answer = 0; // for the answer, once there is one (0: none yet)
};

// Drops the oldest client still to send its request (scrapers are kept in
// the order they came); false when every one is being answered.
bool idle_drop(std::vector<scraper> *scrapers)
{
	auto idle = std::find_if(scrapers->begin(), scrapers->end(),
	    [](const scraper &s) { return s.out.empty(); });
	if (idle == scrapers->end())
		return false;
	log_message(LOG_INFO, "Metrics client (FD=%ld) dropped for a new one: no request yet",
	    (long)idle->fd);
	metrics_endpoint_refused(METRICS_ENDPOINT_DROPPED);
	close(idle->fd);
	scrapers->erase(idle);
	return true;
}

std::string answer(int status, const char *reason, const char *type, const std::string &body,
    bool head, const char *extra = "")
{
	char top[256];
	snprintf(top, sizeof top,
	    "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%sConnection: close\r\n\r\n",
	    status, reason, type, body.size(), extra);
	std::string out = top;
	if (!head)
		out += body;
	return out;
}

// The answer to a complete request head (the text up to its blank line).
std::string respond(std::string_view head)
{
	size_t eol = head.find_first_of("\r\n");
	std::string_view line = head.substr(0, eol);
	size_t sp1 = line.find(' ');
	size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
	std::string_view version = sp2 == std::string_view::npos ? "" : line.substr(sp2 + 1);
	if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos ||
	    !(version == "HTTP/1.0" || version == "HTTP/1.1") || sp1 == 0)
		return answer(400, "Bad Request", "text/plain", "bad request\n", false);
	std::string_view method = line.substr(0, sp1);
	std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
	bool head_only = method == "HEAD";
	if (method != "GET" && !head_only)
		return answer(405, "Method Not Allowed", "text/plain", "method not allowed\n", false,
		    "Allow: GET, HEAD\r\n");
	std::string_view path = target.substr(0, target.find('?'));
	if (path != "/metrics")
		return answer(404, "Not Found", "text/plain", "not found\n", head_only);
	return answer(200, "OK", METRICS_CONTENT_TYPE, metrics_text(metrics_snapshot_take()), head_only);
}

// Reads what the scraper sent; false when it is to be dropped.
bool scraper_read(scraper &s)
{
	char buf[2048];
	ssize_t n = read(s.fd, buf, sizeof buf);
	if (n < 0)
		return errno == EAGAIN || errno == EINTR;
	if (n == 0)
		return false;
	s.in.append(buf, (size_t)n);
	size_t end = s.in.find("\r\n\r\n");
	size_t bare = s.in.find("\n\n");
	if (end == std::string::npos && bare == std::string::npos) {
		if (s.in.size() > MAX_REQUEST) {
			s.out = answer(431, "Request Header Fields Too Large", "text/plain", "too large\n", false);
			s.in.clear();
			s.deadline_answer = time(nullptr) + ANSWER_SECONDS;
		}
		return true;
	}
	s.out = respond(s.in);
	s.in.clear();
	s.deadline_answer = time(nullptr) + ANSWER_SECONDS;
	return true;
}

// Sends what is left of the answer; false once it is all sent or the
// scraper went away.
bool scraper_write(scraper &s)
{
	ssize_t n = write(s.fd, s.out.data() + s.sent, s.out.size() - s.sent);
	if (n < 0)
		return errno == EAGAIN || errno == EINTR;
	s.sent += (size_t)n;
	return s.sent < s.out.size();
}

void *serve(void *)
{
	context_create("metrics");
	log_message(LOG_DEBUG, "Metrics endpoint thread started");
	std::vector<scraper> scrapers;
	pollset set; // on the stack: freed also when termination ends the thread
	for (;;) {
		pollset_reset(&set, false);
		pollset_watch(&set, endpoint.stop[0], true, false);
		pollset_watch(&set, endpoint.fd, true, false);
		for (const scraper &s : scrapers)
			pollset_watch(&set, s.fd, s.out.empty(), !s.out.empty());
		int ready = s_poll_wait(&set, scrapers.empty() ? -1 : 1, 0);
		if (ready < 0) {
			log_errno("metrics: s_poll_wait");
			continue;
		}
		if (pollset_readable(&set, endpoint.stop[0]))
			break;
		time_t now = time(nullptr);
		for (scraper &s : scrapers) {
			bool keep;
			if (s.out.empty())
				keep = !(pollset_readable(&set, s.fd) || pollset_hangup(&set, s.fd)) || scraper_read(s);
			else
				keep = !pollset_writable(&set, s.fd) || scraper_write(s);
			time_t deadline = s.out.empty() ? s.deadline : s.deadline_answer;
			if (keep && now > deadline) {
				log_message(LOG_DEBUG, "Metrics client (FD=%ld) timed out", (long)s.fd);
				metrics_endpoint_refused(METRICS_ENDPOINT_TIMEOUT);
				keep = false;
			}
			if (!keep) {
				close(s.fd);
				s.fd = -1;
			}
		}
		std::erase_if(scrapers, [](const scraper &s) { return s.fd < 0; });
		if (pollset_readable(&set, endpoint.fd)) {
			int fd = s_accept(endpoint.fd, nullptr, nullptr, 1, "metrics socket");
			if (fd >= 0 && scrapers.size() >= MAX_CLIENTS && !idle_drop(&scrapers)) {
				log_message(LOG_WARNING, "Metrics client rejected: too many clients (>=%d)",
				    (int)MAX_CLIENTS);
				metrics_endpoint_refused(METRICS_ENDPOINT_FULL);
				close(fd);
			} else if (fd >= 0) {
				scrapers.push_back({fd, {}, {}, 0, now + REQUEST_SECONDS, 0});
			}
		}
	}
	for (const scraper &s : scrapers)
		close(s.fd);
	log_message(LOG_DEBUG, "Metrics endpoint thread stopped");
	context_destroy();
	return nullptr;
}

void thread_start()
{
	if (endpoint.running || endpoint.fd < 0 || !endpoint.wanted)
		return;
	if (make_pipe(endpoint.stop, 1, "metrics stop pipe"))
		return;
	sigset_t all, old;
	sigfillset(&all);
	pthread_sigmask(SIG_SETMASK, &all, &old);
	int rc = pthread_create(&endpoint.thread, nullptr, serve, nullptr);
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
	if (rc) {
		log_system_error(LOG_ERR, rc, "pthread_create");
		close(endpoint.stop[0]);
		close(endpoint.stop[1]);
		endpoint.stop[0] = endpoint.stop[1] = -1;
		return;
	}
	endpoint.running = true;
}

void thread_stop()
{
	if (!endpoint.running)
		return;
	char b = 0;
	ssize_t n = write(endpoint.stop[1], &b, 1);
	(void)n;
	pthread_join(endpoint.thread, nullptr);
	close(endpoint.stop[0]);
	close(endpoint.stop[1]);
	endpoint.stop[0] = endpoint.stop[1] = -1;
	endpoint.running = false;
}

// Closes FD, a listener on A, and removes a Unix socket's file.
void listener_close_fd(int fd, const SOCKET_ADDRESS &a)
{
	close(fd);
	struct stat st;
	if (a.sa.sa_family == AF_UNIX && !lstat(a.un.sun_path, &st) && S_ISSOCK(st.st_mode) &&
	    unlink(a.un.sun_path))
		log_errno(a.un.sun_path);
}

void listener_close()
{
	if (endpoint.fd < 0)
		return;
	listener_close_fd(endpoint.fd, endpoint.addr);
	endpoint.fd = -1;
	endpoint.text.clear();
	log_message(LOG_DEBUG, "Metrics endpoint closed");
}

// Binds a listener on A (configured as TEXT) for a set whose global section
// is G into the pending slot.
int listener_bind(const std::string &text, const SOCKET_ADDRESS &a, const SERVICE_OPTIONS *g)
{
	std::string shown = addr_text(&a, addr_len(&a));
	int fd = s_socket(a.sa.sa_family, SOCK_STREAM, 0, 1, "metrics socket");
	if (fd < 0)
		return 1;
	int on = 1;
	if (a.sa.sa_family != AF_UNIX && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on))
		log_errno("setsockopt SO_REUSEADDR");
	if (bind(fd, &a.sa, addr_len(&a)) || listen(fd, 16)) {
		int err = errno;
		log_message(LOG_ERR, "Binding the metrics endpoint to %s: %s (%d)", shown.c_str(),
		    strerror(err), err);
		close(fd);
		return 1;
	}
	// A Unix socket belongs to the user the daemon runs as, so that it can
	// remove it, and to the group it runs as, whose members may scrape
	// (connecting takes write permission).
	if (a.sa.sa_family == AF_UNIX) {
		if (g && (g->uid || g->gid) &&
		    lchown(a.un.sun_path, g->uid ? g->uid : (uid_t)-1, g->gid ? g->gid : (gid_t)-1))
			log_errno(a.un.sun_path);
		if (chmod(a.un.sun_path, 0660))
			log_errno(a.un.sun_path);
	}
	SOCKET_ADDRESS bound;
	socklen_t len = sizeof bound;
	if (!getsockname(fd, &bound.sa, &len))
		shown = addr_text(&bound, len);
	log_message(LOG_INFO, "Metrics endpoint (FD=%ld) bound to %s", (long)fd, shown.c_str());
	endpoint.pending_fd = fd;
	endpoint.pending_text = text;
	endpoint.pending_addr = a;
	return 0;
}

void cert_add(std::vector<metrics_cert> *certs, const std::string &service, X509 *cert)
{
	struct tm tm {};
	if (!ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm))
		return;
	certs->push_back({service, x509_subject_text(cert), x509_serial_text(cert), (int64_t)timegm(&tm)});
}

// Every certificate each section presents: those of each key type with
// their chains.
std::vector<metrics_cert> certs_collect(SERVICE_OPTIONS *first)
{
	std::vector<metrics_cert> certs;
	for (SERVICE_OPTIONS *s = first; s; s = s->next) {
		SSL_CTX *ctx = s->ctx;
		if (!ctx)
			continue;
		for (int more = SSL_CTX_set_current_cert(ctx, SSL_CERT_SET_FIRST); more;
		     more = SSL_CTX_set_current_cert(ctx, SSL_CERT_SET_NEXT)) {
			X509 *leaf = SSL_CTX_get0_certificate(ctx);
			if (!leaf)
				continue;
			cert_add(&certs, s->servname, leaf);
			STACK_OF(X509) *chain = nullptr;
			SSL_CTX_get0_chain_certs(ctx, &chain);
			for (int i = 0; chain && i < sk_X509_num(chain); i++)
				cert_add(&certs, s->servname, sk_X509_value(chain, i));
		}
		SSL_CTX_set_current_cert(ctx, SSL_CERT_SET_FIRST);
	}
	return certs;
}

} // namespace

int metrics_endpoint_prepare(const conf_set *set)
{
	metrics_endpoint_cancel();
	const DAEMON_OPTIONS &opts = set->options;
	if (opts.metrics.empty() || (endpoint.fd >= 0 && endpoint.text == opts.metrics))
		return 0;
	return listener_bind(opts.metrics, opts.metrics_addr, set->defaults);
}

void metrics_endpoint_cancel()
{
	if (endpoint.pending_fd < 0)
		return;
	listener_close_fd(endpoint.pending_fd, endpoint.pending_addr);
	endpoint.pending_fd = -1;
	endpoint.pending_text.clear();
}

void metrics_endpoint_deploy()
{
	const DAEMON_OPTIONS &opts = conf_deployed.options;
	SERVICE_OPTIONS *first = conf_first_section(&conf_deployed);
	bool on = !opts.metrics.empty();
	metrics_sections_attach(first, on);
	metrics_certs_set(on ? certs_collect(first) : std::vector<metrics_cert>());
	if (on && endpoint.fd >= 0 && endpoint.text == opts.metrics)
		return;
	thread_stop();
	listener_close();
	if (!on || endpoint.pending_fd < 0)
		return;
	endpoint.fd = endpoint.pending_fd;
	endpoint.text = std::move(endpoint.pending_text);
	endpoint.addr = endpoint.pending_addr;
	endpoint.pending_fd = -1;
	endpoint.pending_text.clear();
	thread_start();
}

void metrics_endpoint_start()
{
	endpoint.wanted = true;
	thread_start();
}

void metrics_endpoint_stop()
{
	endpoint.wanted = false;
	thread_stop();
	listener_close();
}
