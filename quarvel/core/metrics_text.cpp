/*
 * Turns a metrics snapshot into the plain-text exposition format, one `family` call (HELP and TYPE
 * lines) followed by that family's samples. A `writer` accumulates the whole reply in one string.
 * Every label value passes through `metrics_label_escape`, which uses `utf8_length` to keep
 * well-formed UTF-8 and replace any other byte. The name tables are tied to the enum counts by
 * `static_assert`s. Certificate and staple series are sorted by service, subject and serial, so
 * their order does not depend on the snapshot's order. Process gauges come last and are left out
 * when their value could not be read.
 */
#include "core/metrics_text.h"

#include "core/metrics.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <tuple>

// The version in this value must match the format `metrics_text` writes.
const char *const METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// The length of the well-formed UTF-8 sequence at the start of TEXT (not
// empty), or 0 when it is not one (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
static size_t utf8_length(std::string_view text)
{
	unsigned char b = (unsigned char)text[0];
	if (b < 0x80)
		return 1;
	// Bytes 0x80 to 0xc1 (continuation bytes, and leads that could only start overlong two-byte
	// forms) and 0xf5 and above give 0 here.
	size_t n = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
	// A sequence cut short by the end of the text is rejected: "\xe2\x82" alone gives 0.
	if (!n || text.size() < n)
		return 0;
	unsigned char second = (unsigned char)text[1];
	// The allowed range of the second byte depends on the lead byte. After 0xe0 it starts at 0xa0,
	// and after 0xf0 at 0x90, which excludes the overlong forms. After 0xed it stops at 0x9f,
	// which excludes surrogates: "\xed\xa0\x80" gives 0. After 0xf4 it stops at 0x8f, which caps
	// the value at U+10FFFF.
	unsigned char low = b == 0xe0 ? 0xa0 : b == 0xf0 ? 0x90 : 0x80;
	unsigned char high = b == 0xed ? 0x9f : b == 0xf4 ? 0x8f : 0xbf;
	if (second < low || second > high)
		return 0;
	// Only the bytes after the second need the plain continuation check, since the second was
	// range-checked above.
	for (size_t i = 2; i < n; i++)
		if (((unsigned char)text[i] & 0xc0) != 0x80)
			return 0;
	return n;
}

std::string metrics_label_escape(std::string_view value)
{
	std::string out;
	out.reserve(value.size());
	// Each step consumes a whole valid sequence, or a single byte when `n` is 0. Quote, backslash
	// and line feed are ASCII, so their `n` is 1. For example, "a\xff\"" becomes `a`, U+FFFD, then
	// an escaped quote.
	while (!value.empty()) {
		char ch = value[0];
		size_t n = utf8_length(value);
		if (ch == '\\')
			out += "\\\\";
		else if (ch == '"')
			out += "\\\"";
		else if (ch == '\n')
			out += "\\n";
		else if (n)
			out.append(value.substr(0, n));
		else
			out += "\xef\xbf\xbd"; // a byte the text format cannot carry: U+FFFD
		value.remove_prefix(n ? n : 1);
	}
	return out;
}

namespace {

// One label of a series: NAME="VALUE".
struct label {
	// Borrowed from the caller; it must stay valid until `sample` has written it.
	const char *name;
	std::string_view value;
};

// The label values of the outcomes, handshake results and directions, in
// the order of their enums.
const char *const outcome_names[] = {"closed", "reset", "timeout", "refused", "empty"};
// These asserts keep each name table in step with its enum, so a new enum member without a name
// stops the build.
static_assert(std::size(outcome_names) == METRICS_OUTCOME_COUNT);
const char *const failure_names[] = {"protocol", "verification", "ocsp", "timeout"};
// The failure reasons occupy the enum from `METRICS_TLS_FAILURE_FIRST` to the end, so this table
// is indexed by the offset from that first value.
static_assert(std::size(failure_names) == (size_t)METRICS_TLS_COUNT - METRICS_TLS_FAILURE_FIRST);
const char *const direction_names[] = {"to_tls", "to_socket"};

// Appends the exposition text to `out`; each caller writes a family's header before its samples.
struct writer {
	std::string out;

	void family(const char *name, const char *type, const char *help)
	{
		out += "# HELP ";
		out += name;
		out += ' ';
		out += help; // our own texts: nothing to escape
		out += "\n# TYPE ";
		out += name;
		out += ' ';
		out += type;
		out += '\n';
	}

	// Labels are written in the order given, separated by commas, with each value escaped; with no
	// labels the braces are left out.
	void sample(const char *name, std::initializer_list<label> labels, const char *value)
	{
		out += name;
		if (labels.size()) {
			out += '{';
			bool first = true;
			for (const label &l : labels) {
				if (!first)
					out += ',';
				first = false;
				out += l.name;
				out += "=\"";
				out += metrics_label_escape(l.value);
				out += '"';
			}
			out += '}';
		}
		out += ' ';
		out += value;
		out += '\n';
	}

	void sample(const char *name, std::initializer_list<label> labels, uint64_t value)
	{
		char text[24];
		snprintf(text, sizeof text, "%" PRIu64, value);
		sample(name, labels, text);
	}

	void sample_signed(const char *name, std::initializer_list<label> labels, int64_t value)
	{
		char text[24];
		snprintf(text, sizeof text, "%" PRId64, value);
		sample(name, labels, text);
	}

	void sample_real(const char *name, std::initializer_list<label> labels, double value)
	{
		char text[40];
		// With "%.17g" a double reads back as the same value, e.g. a fractional start time keeps
		// all its digits.
		snprintf(text, sizeof text, "%.17g", value);
		sample(name, labels, text);
	}

	// A gauge of the process itself: shown only when it could be read.
	void process_gauge(const char *name, const char *type, const char *help, double value)
	{
		// Unread process values are -1, and the integer ones are cast to -1.0 by the caller, so
		// the whole family, header included, is left out; a real 0 is still shown.
		if (value < 0)
			return;
		family(name, type, help);
		sample_real(name, {}, value);
	}

	// One histogram series of a service: cumulative buckets, +Inf, sum and
	// count.
	void histogram(const char *name, std::string_view service, const double *bounds,
	    const metrics_service_values::histogram &h)
	{
		std::string bucket = std::string(name) + "_bucket";
		// `bounds` must hold at least as many entries as `h.bucket`. With "%g", a bound of 0.005
		// prints as "0.005" and 10 as "10". The bucket values are written as stored, so they must
		// already be cumulative.
		for (size_t i = 0; i < h.bucket.size(); i++) {
			char le[32];
			snprintf(le, sizeof le, "%g", bounds[i]);
			sample(bucket.c_str(), {{"service", service}, {"le", le}}, h.bucket[i]);
		}
		// The +Inf bucket takes the total count, as every observation falls at or below it.
		sample(bucket.c_str(), {{"service", service}, {"le", "+Inf"}}, h.count);
		sample_real((std::string(name) + "_sum").c_str(), {{"service", service}}, h.sum);
		sample((std::string(name) + "_count").c_str(), {{"service", service}}, h.count);
	}
};

// A counter family with one series per service.
void per_service(writer &w, const metrics_snapshot &snap, const char *name, const char *help,
    uint64_t (*value)(const metrics_service_values &))
{
	// `value` is a plain function pointer; the capture-free lambdas at the call sites convert to
	// it.
	w.family(name, "counter", help);
	for (const metrics_service_values &s : snap.services)
		w.sample(name, {{"service", s.name}}, value(s));
}

} // namespace

std::string metrics_text(const metrics_snapshot &snap)
{
	writer w;
	per_service(w, snap, "quarvel_connections_accepted_total",
	    "Connections accepted by the service.",
	    [](const metrics_service_values &s) { return s.accepted; });

	const char *name = "quarvel_connections_active";
	w.family(name, "gauge", "Connections of the service running now.");
	for (const metrics_service_values &s : snap.services)
		w.sample_signed(name, {{"service", s.name}}, s.active);

	name = "quarvel_connections_finished_total";
	w.family(name, "counter", "Connections of the service that ended, by how they ended.");
	for (const metrics_service_values &s : snap.services)
		for (int i = 0; i < METRICS_OUTCOME_COUNT; i++)
			w.sample(name, {{"service", s.name}, {"outcome", outcome_names[i]}}, s.finished[i]);

	per_service(w, snap, "quarvel_tls_handshakes_total",
	    "TLS handshakes of the service completed, with new or resumed sessions.",
	    [](const metrics_service_values &s) {
		    // The total counts both new and resumed sessions, so the resumed family below is a
		    // subset of it.
		    return s.handshakes[METRICS_TLS_NEW] + s.handshakes[METRICS_TLS_RESUMED];
	    });
	per_service(w, snap, "quarvel_tls_handshakes_resumed_total",
	    "TLS handshakes of the service completed with a resumed session.",
	    [](const metrics_service_values &s) { return s.handshakes[METRICS_TLS_RESUMED]; });

	name = "quarvel_tls_handshake_failures_total";
	w.family(name, "counter", "TLS handshakes of the service that failed, by reason.");
	// `i` walks the failure part of the handshake array, while the names table is indexed from 0:
	// `i == METRICS_TLS_FAILURE_FIRST` gives "protocol".
	for (const metrics_service_values &s : snap.services)
		for (int i = METRICS_TLS_FAILURE_FIRST; i < METRICS_TLS_COUNT; i++)
			w.sample(name, {{"service", s.name}, {"reason", failure_names[i - METRICS_TLS_FAILURE_FIRST]}},
			    s.handshakes[i]);

	name = "quarvel_tls_alpn_total";
	w.family(name, "counter", "TLS handshakes of the service that agreed on an application protocol (ALPN), by protocol.");
	for (const metrics_service_values &s : snap.services)
		for (const auto &[protocol, count] : s.alpn)
			w.sample(name, {{"service", s.name}, {"protocol", protocol}}, count);

	name = "quarvel_relayed_bytes_total";
	w.family(name, "counter", "Bytes the service's connections relayed, by the side they were sent to.");
	for (const metrics_service_values &s : snap.services)
		for (int i = 0; i < 2; i++)
			w.sample(name, {{"service", s.name}, {"direction", direction_names[i]}}, s.bytes[i]);

	per_service(w, snap, "quarvel_backend_connect_failures_total",
	    "Connect attempts of the service to its backend that failed.",
	    [](const metrics_service_values &s) { return s.connect_failures; });

	name = "quarvel_timeouts_total";
	w.family(name, "counter", "Connections of the service ended by a time-out, by its kind.");
	static const char *const timeout_names[] = {"handshake", "busy", "idle"};
	static_assert(std::size(timeout_names) == METRICS_TIMEOUT_KIND_COUNT);
	for (const metrics_service_values &s : snap.services)
		for (int i = 0; i < METRICS_TIMEOUT_KIND_COUNT; i++)
			w.sample(name, {{"service", s.name}, {"kind", timeout_names[i]}}, s.timeouts[i]);

	name = "quarvel_client_limit_refusals_total";
	w.family(name, "counter", "Connections of the service refused by a per-client limit, by limit.");
	for (const metrics_service_values &s : snap.services)
		for (int i = 0; i < 2; i++)
			w.sample(name, {{"service", s.name}, {"limit", i ? "rate" : "connections"}},
			    s.client_refused[i]);

	name = "quarvel_sni_connections_total";
	w.family(name, "counter", "Connections of the service that an SNI name switched to another section, by section.");
	for (const metrics_service_values &s : snap.services)
		for (const auto &[section, count] : s.sni)
			w.sample(name, {{"service", s.name}, {"section", section}}, count);

	static const struct {
		const char *name, *help;
	} histograms[] = {
	    {"quarvel_tls_handshake_duration_seconds",
	        "Time from accepting a connection of the service to the end of its completed TLS handshake."},
	    {"quarvel_connection_duration_seconds",
	        "Time from accepting a connection of the service to its end."},
	};
	static_assert(std::size(histograms) == METRICS_HIST_COUNT);
	// The cast relies on the histogram kinds numbering 0 to `METRICS_HIST_COUNT - 1` in the
	// table's order; `metrics_histogram_bounds` supplies the `le` bounds for each kind.
	for (int k = 0; k < METRICS_HIST_COUNT; k++) {
		w.family(histograms[k].name, "histogram", histograms[k].help);
		for (const metrics_service_values &s : snap.services)
			w.histogram(histograms[k].name, s.name,
			    metrics_histogram_bounds((metrics_histogram_kind)k).le, s.durations[k]);
	}

	name = "quarvel_reloads_total";
	w.family(name, "counter", "Reloads of the configuration, by result.");
	w.sample(name, {{"result", "success"}}, snap.reloads);
	w.sample(name, {{"result", "failure"}}, snap.reloads_failed);

	name = "quarvel_last_reload_success";
	w.family(name, "gauge", "Whether the last reload of the configuration succeeded (1; also before any reload) or failed (0).");
	w.sample(name, {}, snap.last_reload_ok ? 1 : 0);
	name = "quarvel_last_reload_timestamp_seconds";
	w.family(name, "gauge", "When the configuration was last reloaded (or first read), in seconds since the epoch.");
	w.sample_real(name, {}, snap.last_reload_time);

	name = "quarvel_log_reopen_failures_total";
	w.family(name, "counter", "Times the log file could not be opened again; lines went on to the old file.");
	w.sample(name, {}, snap.log_reopen_failures);

	name = "quarvel_metrics_clients_refused_total";
	w.family(name, "counter", "Clients of this endpoint turned away, by reason.");
	static const char *const refusal_names[] = {"timeout", "dropped_idle", "full"};
	static_assert(std::size(refusal_names) == METRICS_ENDPOINT_REFUSAL_COUNT);
	for (int i = 0; i < METRICS_ENDPOINT_REFUSAL_COUNT; i++)
		w.sample(name, {{"reason", refusal_names[i]}}, snap.endpoint_refused[i]);

	name = "quarvel_certificate_expiry_timestamp_seconds";
	w.family(name, "gauge", "When the certificates the services present expire, in seconds since the epoch.");
	// Pointers into `snap.certs` are sorted so the snapshot itself stays untouched. The sort is
	// stable, so when several entries share a key, `unique` keeps the one earliest in the
	// snapshot, and its `not_after` is the value shown.
	std::vector<const metrics_cert *> certs;
	for (const metrics_cert &c : snap.certs)
		certs.push_back(&c);
	auto key = [](const metrics_cert *c) { return std::tie(c->service, c->subject, c->serial); };
	std::stable_sort(certs.begin(), certs.end(),
	    [&](const metrics_cert *a, const metrics_cert *b) { return key(a) < key(b); });
	// Sections sharing a name and a certificate show it once.
	certs.erase(std::unique(certs.begin(), certs.end(),
	                [&](const metrics_cert *a, const metrics_cert *b) { return key(a) == key(b); }),
	    certs.end());
	for (const metrics_cert *c : certs)
		w.sample_signed(name, {{"service", c->service}, {"subject", c->subject}, {"serial", c->serial}},
		    c->not_after);

	// Staples are sorted like certificates but not deduplicated; all three families below walk the
	// same order.
	std::vector<const metrics_snapshot::staple *> staples;
	for (const metrics_snapshot::staple &p : snap.staples)
		staples.push_back(&p);
	auto staple_key = [](const metrics_snapshot::staple *p) {
		return std::tie(p->service, p->subject, p->serial);
	};
	std::sort(staples.begin(), staples.end(),
	    [&](const auto *a, const auto *b) { return staple_key(a) < staple_key(b); });
	name = "quarvel_ocsp_staple_age_seconds";
	w.family(name, "gauge", "Seconds since the OCSP response a certificate is stapled with was fetched (no series while there is none).");
	// A `fetched` of 0 means there is no response yet, so no age series is written. Otherwise the
	// age is `now - fetched`: fetched at 1000 with now at 1060 gives 60.
	for (const metrics_snapshot::staple *p : staples)
		if (p->fetched)
			w.sample_signed(name, {{"service", p->service}, {"subject", p->subject}, {"serial", p->serial}},
			    snap.now - p->fetched);
	name = "quarvel_ocsp_staple_next_update_timestamp_seconds";
	w.family(name, "gauge", "The next update of the stapled OCSP response, in seconds since the epoch (no series while there is none).");
	for (const metrics_snapshot::staple *p : staples)
		if (p->fetched && p->next_update)
			w.sample_signed(name, {{"service", p->service}, {"subject", p->subject}, {"serial", p->serial}},
			    p->next_update);
	name = "quarvel_ocsp_staple_fetch_failures_total";
	w.family(name, "counter", "Fetches of a certificate's OCSP response for stapling that brought no usable response.");
	// Failure counts are written for every staple, including one never fetched.
	for (const metrics_snapshot::staple *p : staples)
		w.sample(name, {{"service", p->service}, {"subject", p->subject}, {"serial", p->serial}},
		    p->failures);

	name = "quarvel_build_info";
	w.family(name, "gauge", "The version of the daemon and of the TLS library it runs with (always 1).");
	// The library's version text is a label value, so it is escaped like any other.
	w.sample(name, {{"version", QUARVEL_VERSION}, {"openssl", OpenSSL_version(OPENSSL_VERSION)}}, 1);

	const metrics_process_values &p = snap.process;
	w.process_gauge("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.", p.cpu_seconds);
	w.process_gauge("process_open_fds", "gauge", "Number of open file descriptors.", (double)p.open_fds);
	w.process_gauge("process_max_fds", "gauge", "Maximum number of open file descriptors.", (double)p.max_fds);
	w.process_gauge("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", (double)p.virtual_bytes);
	w.process_gauge("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", (double)p.resident_bytes);
	w.process_gauge("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.", p.start_time);
	w.process_gauge("process_threads", "gauge", "Number of OS threads in the process.", (double)p.threads);
	// Moving out of the writer avoids copying the finished text.
	return std::move(w.out);
}
