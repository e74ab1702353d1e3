#include "core/metrics.h"

#include "core/access_log.h"
#include "core/conf.h"
#include "core/conn_record.h"
#include "core/process.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <mutex>

namespace {

std::mutex registry_lock;
// One record per service name, in name order, and whether the deployed set
// has a section of that name.
struct registry_entry {
	std::shared_ptr<metrics_service> service;
	bool deployed;
};
std::vector<registry_entry> registry;
std::vector<metrics_cert> certificates;
std::atomic<uint64_t> reloads{0}, reloads_failed{0};
std::atomic<uint64_t> log_reopen_failures{0};
std::atomic<uint64_t> endpoint_refused[METRICS_ENDPOINT_REFUSAL_COUNT];

constexpr std::memory_order relaxed = std::memory_order_relaxed;

// The record of NAME, made when there is none, marked deployed.
std::shared_ptr<metrics_service> service_find(const std::string &name)
{
	auto at = std::lower_bound(registry.begin(), registry.end(), name,
	    [](const registry_entry &e, const std::string &n) { return e.service->name < n; });
	if (at == registry.end() || at->service->name != name) {
		auto m = std::make_shared<metrics_service>();
		m->name = name;
		at = registry.insert(at, {m, true});
	}
	at->deployed = true;
	return at->service;
}

// A record of a name the deployed set no longer has goes once only the
// registry holds it: no section and no connection uses it, and nothing can
// take it again but through the registry. The deployed set's records stay
// also while no section holds them (between freeing a set and deploying
// the next).
void registry_prune()
{
	std::erase_if(registry,
	    [](const registry_entry &e) { return !e.deployed && e.service.use_count() == 1; });
}

// Names a slot of SLOTS for NAME when none has that name yet (main thread).
void slot_name(metrics_slots *slots, std::string_view name)
{
	int named = slots->named.load(relaxed); // only this thread raises it
	if (std::find(slots->name, slots->name + named, name) != slots->name + named ||
	    named == metrics_slots::SLOTS)
		return;
	slots->name[named] = name;
	slots->named.store(named + 1, std::memory_order_release);
}

// Names a slot of M for every protocol of the ALPN list ALPN (wire form).
void alpn_slots_name(metrics_service *m, std::string_view alpn)
{
	while (!alpn.empty()) {
		size_t len = (unsigned char)alpn[0];
		slot_name(&m->alpn, alpn.substr(1, len));
		alpn.remove_prefix(std::min(alpn.size(), len + 1));
	}
}

// Counts one for the slot named NAME, if any.
void slot_count(metrics_slots *slots, std::string_view name)
{
	for (int i = 0, n = slots->named.load(std::memory_order_acquire); i < n; i++) {
		if (slots->name[i] == name) {
			slots->count[i].fetch_add(1, relaxed);
			return;
		}
	}
}

std::vector<std::pair<std::string, uint64_t>> slots_values(const metrics_slots &slots)
{
	std::vector<std::pair<std::string, uint64_t>> out;
	for (int i = 0, n = slots.named.load(std::memory_order_acquire); i < n; i++)
		out.emplace_back(slots.name[i], slots.count[i].load(relaxed));
	return out;
}

const double handshake_bounds[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
const double connection_bounds[] = {0.01, 0.1, 0.5, 1, 5, 10, 30, 60, 300, 900, 3600};
static_assert(std::size(handshake_bounds) <= metrics_histogram::MAX_BUCKETS);
static_assert(std::size(connection_bounds) <= metrics_histogram::MAX_BUCKETS);

void histogram_observe(metrics_histogram *h, metrics_histogram_kind kind, long long ms)
{
	if (ms < 0)
		ms = 0;
	metrics_bounds b = metrics_histogram_bounds(kind);
	for (int i = 0; i < b.n; i++)
		if ((double)ms <= b.le[i] * 1000) {
			h->bucket[i].fetch_add(1, relaxed);
			break;
		}
	h->sum_ms.fetch_add((uint64_t)ms, relaxed);
	h->count.fetch_add(1, relaxed);
}

std::vector<std::weak_ptr<metrics_staple>> staples;

double wall_time()
{
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

double last_reload_time = 0;
std::atomic<bool> last_reload_ok{true};

} // namespace

void metrics_sections_attach(SERVICE_OPTIONS *first, bool enabled)
{
	std::lock_guard<std::mutex> hold(registry_lock);
	for (registry_entry &e : registry)
		e.deployed = false;
	for (SERVICE_OPTIONS *s = first; s; s = s->next) {
		s->run->metrics = enabled ? service_find(s->servname) : nullptr;
		if (!s->run->metrics)
			continue;
		// A connection counts for the section that accepted it, also when
		// SNI switches it to a section with protocols of its own.
		alpn_slots_name(s->run->metrics.get(), s->alpn);
		for (const SERVICE_OPTIONS::sni_entry &e : s->servername_list) {
			alpn_slots_name(s->run->metrics.get(), e.section->alpn);
			slot_name(&s->run->metrics->sni, e.section->servname);
		}
	}
	registry_prune();
}

void metrics_certs_set(std::vector<metrics_cert> certs)
{
	std::lock_guard<std::mutex> hold(registry_lock);
	certificates = std::move(certs);
}

metrics_bounds metrics_histogram_bounds(metrics_histogram_kind kind)
{
	if (kind == METRICS_HIST_HANDSHAKE)
		return {handshake_bounds, (int)std::size(handshake_bounds)};
	return {connection_bounds, (int)std::size(connection_bounds)};
}

void metrics_reload_count(bool ok)
{
	(ok ? reloads : reloads_failed).fetch_add(1, relaxed);
	std::lock_guard<std::mutex> hold(registry_lock);
	last_reload_ok.store(ok, relaxed);
	last_reload_time = wall_time();
}

std::shared_ptr<metrics_staple> metrics_staple_find(const std::string &service,
    const std::string &subject, const std::string &serial)
{
	std::lock_guard<std::mutex> hold(registry_lock);
	std::erase_if(staples, [](const std::weak_ptr<metrics_staple> &w) { return w.expired(); });
	for (const std::weak_ptr<metrics_staple> &w : staples) {
		std::shared_ptr<metrics_staple> p = w.lock();
		if (p && p->service == service && p->serial == serial && p->subject == subject)
			return p;
	}
	auto p = std::make_shared<metrics_staple>();
	p->service = service;
	p->subject = subject;
	p->serial = serial;
	staples.push_back(p);
	return p;
}

void metrics_log_reopen_failed()
{
	log_reopen_failures.fetch_add(1, relaxed);
}

void metrics_endpoint_refused(metrics_endpoint_refusal why)
{
	endpoint_refused[why].fetch_add(1, relaxed);
}

metrics_snapshot metrics_snapshot_take()
{
	metrics_snapshot snap;
	std::lock_guard<std::mutex> hold(registry_lock);
	// Records of services that are gone stay shown while their
	// connections run, and leave with the last of them.
	registry_prune();
	snap.services.reserve(registry.size());
	for (const registry_entry &e : registry) {
		const metrics_service *m = e.service.get();
		metrics_service_values v;
		v.name = m->name;
		v.accepted = m->accepted.load(relaxed);
		v.active = m->active.load(relaxed);
		for (int i = 0; i < METRICS_OUTCOME_COUNT; i++)
			v.finished[i] = m->finished[i].load(relaxed);
		for (int i = 0; i < METRICS_TLS_COUNT; i++)
			v.handshakes[i] = m->handshakes[i].load(relaxed);
		v.connect_failures = m->connect_failures.load(relaxed);
		for (int i = 0; i < 2; i++)
			v.bytes[i] = m->bytes[i].load(relaxed);
		v.alpn = slots_values(m->alpn);
		v.sni = slots_values(m->sni);
		for (int i = 0; i < METRICS_TIMEOUT_KIND_COUNT; i++)
			v.timeouts[i] = m->timeouts[i].load(relaxed);
		for (int i = 0; i < 2; i++)
			v.client_refused[i] = m->client_refused[i].load(relaxed);
		for (int k = 0; k < METRICS_HIST_COUNT; k++) {
			const metrics_histogram &h = m->durations[k];
			metrics_service_values::histogram &out = v.durations[k];
			metrics_bounds b = metrics_histogram_bounds((metrics_histogram_kind)k);
			uint64_t below = 0;
			for (int i = 0; i < b.n; i++)
				out.bucket.push_back(below += h.bucket[i].load(relaxed));
			out.count = h.count.load(relaxed);
			out.sum = (double)h.sum_ms.load(relaxed) / 1000;
			// Observations are counted into their bucket first: the total
			// is never below the buckets' sum.
			out.count = std::max(out.count, below);
		}
		snap.services.push_back(std::move(v));
	}
	snap.certs = certificates;
	for (const std::weak_ptr<metrics_staple> &w : staples)
		if (std::shared_ptr<metrics_staple> p = w.lock())
			snap.staples.push_back({p->service, p->subject, p->serial, p->fetched.load(relaxed),
			    p->next_update.load(relaxed), p->failures.load(relaxed)});
	snap.now = (int64_t)time(nullptr);
	snap.process = metrics_process_read("/proc", "self");
	snap.last_reload_ok = last_reload_ok.load(relaxed);
	// Before the first reload: the start.
	snap.last_reload_time = last_reload_time ? last_reload_time : snap.process.start_time;
	snap.reloads = reloads.load(relaxed);
	snap.reloads_failed = reloads_failed.load(relaxed);
	snap.log_reopen_failures = log_reopen_failures.load(relaxed);
	for (int i = 0; i < METRICS_ENDPOINT_REFUSAL_COUNT; i++)
		snap.endpoint_refused[i] = endpoint_refused[i].load(relaxed);
	return snap;
}

void metrics_conn_begin(conn_record *c)
{
	c->access_service = c->opt->servname;
	c->stats = c->opt->run->metrics;
	if (metrics_service *m = c->stats.get()) {
		m->accepted.fetch_add(1, relaxed);
		m->active.fetch_add(1, relaxed);
	}
}

void metrics_conn_admitted(conn_record *c)
{
	c->admitted = true;
}

void metrics_conn_timed_out(conn_record *c, metrics_timeout_kind kind)
{
	if (c->timed_out)
		return;
	c->timed_out = true;
	c->timeout_kind = kind;
	if (metrics_service *m = c->stats.get())
		m->timeouts[kind].fetch_add(1, relaxed);
}

void metrics_conn_end(conn_record *c)
{
	metrics_service *m = c->stats.get();
	if (!m)
		return;
	metrics_outcome outcome = METRICS_CLOSED;
	if (c->empty)
		outcome = METRICS_EMPTY;
	else if (c->end_status != 0)
		outcome = !c->admitted ? METRICS_REFUSED : c->timed_out ? METRICS_TIMEOUT : METRICS_RESET;
	m->finished[outcome].fetch_add(1, relaxed);
	histogram_observe(&m->durations[METRICS_HIST_CONNECTION], METRICS_HIST_CONNECTION,
	    process_clock_ms() - c->created_ms);
	// The section an SNI name chose, when it is not the accepting one.
	if (c->opt && c->opt->servname != m->name)
		slot_count(&m->sni, c->opt->servname);
	m->active.fetch_sub(1, relaxed);
}

void metrics_conn_refused(SERVICE_OPTIONS *section, const SOCKET_ADDRESS *addr, socklen_t len)
{
	access_log_refused(section, addr, len);
	if (metrics_service *m = section->run->metrics.get()) {
		m->accepted.fetch_add(1, relaxed);
		m->finished[METRICS_REFUSED].fetch_add(1, relaxed);
	}
}

void metrics_client_refused(const SERVICE_OPTIONS *section, int limit)
{
	if (metrics_service *m = section->run->metrics.get())
		m->client_refused[limit].fetch_add(1, relaxed);
}

void metrics_handshake_count(conn_record *c, metrics_handshake result)
{
	if (result == METRICS_TLS_TIMEOUT)
		metrics_conn_timed_out(c, METRICS_TIMEOUT_HANDSHAKE);
	bool done = result == METRICS_TLS_NEW || result == METRICS_TLS_RESUMED;
	if (done)
		c->handshake_ms = std::max(0LL, process_clock_ms() - c->created_ms);
	metrics_service *m = c->stats.get();
	if (!m)
		return;
	m->handshakes[result].fetch_add(1, relaxed);
	if (done)
		histogram_observe(&m->durations[METRICS_HIST_HANDSHAKE], METRICS_HIST_HANDSHAKE,
		    c->handshake_ms);
}

void metrics_alpn_count(conn_record *c, std::string_view protocol)
{
	metrics_service *m = c->stats.get();
	if (m && !protocol.empty())
		slot_count(&m->alpn, protocol);
}

void metrics_conn_empty(conn_record *c)
{
	c->empty = true;
}

void metrics_connect_failed(conn_record *c)
{
	if (metrics_service *m = c->stats.get())
		m->connect_failures.fetch_add(1, relaxed);
}
