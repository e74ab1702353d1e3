#include "core/metrics.h"

#include "core/conf.h"
#include "core/conn_record.h"

#include <algorithm>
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

// Names a slot of M for every protocol of the ALPN list ALPN (wire form)
// that has none yet.
void alpn_slots_name(metrics_service *m, std::string_view alpn)
{
	while (!alpn.empty()) {
		size_t len = (unsigned char)alpn[0];
		std::string_view name = alpn.substr(1, len);
		alpn.remove_prefix(std::min(alpn.size(), len + 1));
		int named = m->alpn_named.load(relaxed); // only this thread raises it
		if (std::find(m->alpn_name, m->alpn_name + named, name) != m->alpn_name + named)
			continue;
		if (named == metrics_service::ALPN_SLOTS)
			return;
		m->alpn_name[named] = name;
		m->alpn_named.store(named + 1, std::memory_order_release);
	}
}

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
		for (const SERVICE_OPTIONS::sni_entry &e : s->servername_list)
			alpn_slots_name(s->run->metrics.get(), e.section->alpn);
	}
	registry_prune();
}

void metrics_certs_set(std::vector<metrics_cert> certs)
{
	std::lock_guard<std::mutex> hold(registry_lock);
	certificates = std::move(certs);
}

void metrics_reload_count(bool ok)
{
	(ok ? reloads : reloads_failed).fetch_add(1, relaxed);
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
		for (int i = 0, n = m->alpn_named.load(std::memory_order_acquire); i < n; i++)
			v.alpn.emplace_back(m->alpn_name[i], m->alpn[i].load(relaxed));
		snap.services.push_back(std::move(v));
	}
	snap.certs = certificates;
	snap.reloads = reloads.load(relaxed);
	snap.reloads_failed = reloads_failed.load(relaxed);
	snap.log_reopen_failures = log_reopen_failures.load(relaxed);
	for (int i = 0; i < METRICS_ENDPOINT_REFUSAL_COUNT; i++)
		snap.endpoint_refused[i] = endpoint_refused[i].load(relaxed);
	return snap;
}

void metrics_conn_begin(conn_record *c)
{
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

void metrics_conn_timed_out(conn_record *c)
{
	c->timed_out = true;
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
	m->active.fetch_sub(1, relaxed);
}

void metrics_conn_refused(SERVICE_OPTIONS *section)
{
	if (metrics_service *m = section->run->metrics.get()) {
		m->accepted.fetch_add(1, relaxed);
		m->finished[METRICS_REFUSED].fetch_add(1, relaxed);
	}
}

void metrics_handshake_count(conn_record *c, metrics_handshake result)
{
	if (result == METRICS_TLS_TIMEOUT)
		c->timed_out = true;
	if (metrics_service *m = c->stats.get())
		m->handshakes[result].fetch_add(1, relaxed);
}

void metrics_alpn_count(conn_record *c, std::string_view protocol)
{
	metrics_service *m = c->stats.get();
	if (!m || protocol.empty())
		return;
	for (int i = 0, n = m->alpn_named.load(std::memory_order_acquire); i < n; i++) {
		if (m->alpn_name[i] == protocol) {
			m->alpn[i].fetch_add(1, relaxed);
			return;
		}
	}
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
