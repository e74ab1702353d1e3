#include "core/conf.h"
#include "core/conn_record.h"
#include "core/metrics.h"
#include "core/metrics_process.h"
#include "core/metrics_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The lines of TEXT (which must end with a line feed).
std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> out;
	size_t start = 0, nl;
	while ((nl = text.find('\n', start)) != std::string::npos) {
		out.push_back(text.substr(start, nl - start));
		start = nl + 1;
	}
	EXPECT_EQ(start, text.size()) << "text does not end with a line feed";
	return out;
}

bool has_line(const std::vector<std::string> &lines, const std::string &line)
{
	for (const std::string &l : lines)
		if (l == line)
			return true;
	return false;
}

// A list of sections named NAMES, linked in order (owned by the vector).
std::vector<std::unique_ptr<SERVICE_OPTIONS>> sections(std::vector<std::string> names)
{
	std::vector<std::unique_ptr<SERVICE_OPTIONS>> out;
	for (const std::string &n : names) {
		out.push_back(std::make_unique<SERVICE_OPTIONS>());
		out.back()->servname = n;
		if (out.size() > 1)
			out[out.size() - 2]->next = out.back().get();
	}
	return out;
}

const metrics_service_values *service_in(const metrics_snapshot &snap, const std::string &name)
{
	for (const metrics_service_values &s : snap.services)
		if (s.name == name)
			return &s;
	return nullptr;
}

} // namespace

// Label values escape exactly backslash, double quote and line feed; every
// other byte (tabs, UTF-8) passes as it is.
TEST(metrics_text, label_escaping)
{
	struct {
		const char *in, *out;
	} cases[] = {
	    {"plain-name_1", "plain-name_1"},
	    {"say \"hi\"", "say \\\"hi\\\""},
	    {"C:\\dir\\", "C:\\\\dir\\\\"},
	    {"two\nlines", "two\\nlines"},
	    {"tab\there", "tab\there"},
	    {"caf\xc3\xa9", "caf\xc3\xa9"},
	    {"\\n", "\\\\n"}, // a backslash before n stays two characters
	    {"", ""},
	    // Bytes that are not UTF-8 become U+FFFD, one for each.
	    {"a\xff", "a\xef\xbf\xbd"},
	    {"\xc3(", "\xef\xbf\xbd("},              // a lead byte without its follower
	    {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"}, // overlong "/"
	    {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // a surrogate
	    {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},             // U+1F600 stays
	    {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // above U+10FFFF
	};
	for (const auto &c : cases)
		EXPECT_EQ(metrics_label_escape(c.in), c.out) << c.in;
}

// Each family's HELP and TYPE lines come once, before its samples; names of
// services needing escapes appear escaped; certificates shared by sections
// of one name show once, in order.
TEST(metrics_text, families_and_samples)
{
	metrics_snapshot snap;
	metrics_service_values a;
	a.name = "a\"b\\c\nd";
	a.accepted = 7;
	a.active = 2;
	a.finished[METRICS_CLOSED] = 3;
	a.finished[METRICS_REFUSED] = 2;
	a.handshakes[METRICS_TLS_NEW] = 4;
	a.handshakes[METRICS_TLS_RESUMED] = 1;
	a.handshakes[METRICS_TLS_OCSP] = 5;
	a.bytes[METRICS_TO_TLS] = 18446744073709551615ull;
	a.alpn = {{"h2", 4}, {"http/1.1", 0}};
	a.timeouts[METRICS_TIMEOUT_IDLE] = 6;
	a.sni = {{"inner", 3}};
	a.durations[METRICS_HIST_HANDSHAKE].bucket = {0, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
	a.durations[METRICS_HIST_HANDSHAKE].count = 3;
	a.durations[METRICS_HIST_HANDSHAKE].sum = 12.5;
	metrics_service_values b;
	b.name = "b";
	b.connect_failures = 9;
	b.durations[METRICS_HIST_CONNECTION].bucket.assign(11, 0);
	snap.services = {a, b};
	snap.last_reload_ok = false;
	snap.last_reload_time = 1700000000.25;
	snap.now = 1000;
	snap.staples = {{"b", "CN=two", "02", 900, 5000, 4}, {"b", "CN=one", "01", 0, 0, 2}};
	snap.process.open_fds = 12;
	snap.process.cpu_seconds = 1.5;
	snap.reloads = 3;
	snap.reloads_failed = 1;
	snap.log_reopen_failures = 2;
	snap.endpoint_refused[METRICS_ENDPOINT_DROPPED] = 7;
	snap.endpoint_refused[METRICS_ENDPOINT_FULL] = 1;
	snap.certs = {{"b", "CN=two", "02", 200}, {"b", "CN=one", "01", -1}, {"b", "CN=two", "02", 200}};
	std::vector<std::string> lines = lines_of(metrics_text(snap));

	const char *esc = "service=\"a\\\"b\\\\c\\nd\"";
	for (std::string want : {
	         std::string("quarvel_connections_accepted_total{") + esc + "} 7",
	         std::string("quarvel_connections_active{") + esc + "} 2",
	         std::string("quarvel_connections_finished_total{") + esc + ",outcome=\"closed\"} 3",
	         std::string("quarvel_connections_finished_total{") + esc + ",outcome=\"refused\"} 2",
	         std::string("quarvel_connections_finished_total{") + esc + ",outcome=\"timeout\"} 0",
	         std::string("quarvel_tls_handshakes_total{") + esc + "} 5",
	         std::string("quarvel_tls_handshakes_resumed_total{") + esc + "} 1",
	         std::string("quarvel_tls_handshake_failures_total{") + esc + ",reason=\"ocsp\"} 5",
	         std::string("quarvel_relayed_bytes_total{") + esc +
	             ",direction=\"to_tls\"} 18446744073709551615",
	         std::string("quarvel_tls_alpn_total{") + esc + ",protocol=\"h2\"} 4",
	         std::string("quarvel_tls_alpn_total{") + esc + ",protocol=\"http/1.1\"} 0",
	         std::string("quarvel_backend_connect_failures_total{service=\"b\"} 9"),
	         std::string("quarvel_reloads_total{result=\"success\"} 3"),
	         std::string("quarvel_reloads_total{result=\"failure\"} 1"),
	         std::string("quarvel_log_reopen_failures_total 2"),
	         std::string("quarvel_metrics_clients_refused_total{reason=\"timeout\"} 0"),
	         std::string("quarvel_metrics_clients_refused_total{reason=\"dropped_idle\"} 7"),
	         std::string("quarvel_metrics_clients_refused_total{reason=\"full\"} 1"),
	         std::string("quarvel_timeouts_total{") + esc + ",kind=\"idle\"} 6",
	         std::string("quarvel_timeouts_total{") + esc + ",kind=\"handshake\"} 0",
	         std::string("quarvel_sni_connections_total{") + esc + ",section=\"inner\"} 3",
	         std::string("quarvel_tls_handshake_duration_seconds_bucket{") + esc + ",le=\"0.005\"} 0",
	         std::string("quarvel_tls_handshake_duration_seconds_bucket{") + esc + ",le=\"0.01\"} 1",
	         std::string("quarvel_tls_handshake_duration_seconds_bucket{") + esc + ",le=\"10\"} 2",
	         std::string("quarvel_tls_handshake_duration_seconds_bucket{") + esc + ",le=\"+Inf\"} 3",
	         std::string("quarvel_tls_handshake_duration_seconds_sum{") + esc + "} 12.5",
	         std::string("quarvel_tls_handshake_duration_seconds_count{") + esc + "} 3",
	         std::string("quarvel_connection_duration_seconds_bucket{service=\"b\",le=\"3600\"} 0"),
	         std::string("quarvel_connection_duration_seconds_count{service=\"b\"} 0"),
	         std::string("quarvel_last_reload_success 0"),
	         std::string("quarvel_last_reload_timestamp_seconds 1700000000.25"),
	         std::string("quarvel_ocsp_staple_age_seconds{service=\"b\",subject=\"CN=two\",serial=\"02\"} 100"),
	         std::string("quarvel_ocsp_staple_next_update_timestamp_seconds{service=\"b\",subject=\"CN=two\",serial=\"02\"} 5000"),
	         std::string("quarvel_ocsp_staple_fetch_failures_total{service=\"b\",subject=\"CN=one\",serial=\"01\"} 2"),
	         std::string("process_open_fds 12"),
	         std::string("process_cpu_seconds_total 1.5"),
	     })
		EXPECT_TRUE(has_line(lines, want)) << want;

	// Certificates: sorted, the duplicate gone, a negative time kept.
	std::vector<std::string> certs;
	for (const std::string &l : lines)
		if (l.rfind("quarvel_certificate_expiry_timestamp_seconds{", 0) == 0)
			certs.push_back(l);
	EXPECT_EQ(certs, (std::vector<std::string>{
	                     "quarvel_certificate_expiry_timestamp_seconds{service=\"b\",subject=\"CN=one\",serial=\"01\"} -1",
	                     "quarvel_certificate_expiry_timestamp_seconds{service=\"b\",subject=\"CN=two\",serial=\"02\"} 200",
	                 }));

	// No staple age nor next update of a certificate without a response;
	// no process series that could not be read.
	for (const std::string &l : lines) {
		EXPECT_EQ(l.find("CN=one") != std::string::npos && l.find("fetch_failures") == std::string::npos &&
		              l.find("expiry") == std::string::npos,
		    false)
		    << l;
		EXPECT_EQ(l.find("process_resident_memory_bytes"), std::string::npos) << l;
	}
	EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
		return l.rfind("quarvel_build_info{version=\"" QUARVEL_VERSION "\",openssl=\"OpenSSL 3", 0) == 0 &&
		       l.substr(l.size() - 2) == " 1";
	}));

	// Structure: samples only after their family's HELP and TYPE, each
	// family announced once, every name with the quarvel_ (or the
	// standard process_) prefix.
	std::vector<std::string> seen;
	std::string current;
	for (size_t i = 0; i < lines.size(); i++) {
		const std::string &l = lines[i];
		if (l.rfind("# HELP ", 0) == 0) {
			std::string name = l.substr(7, l.find(' ', 7) - 7);
			EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << name;
			seen.push_back(name);
			ASSERT_LT(i + 1, lines.size());
			EXPECT_EQ(lines[i + 1].rfind("# TYPE " + name + " ", 0), 0u) << lines[i + 1];
			current = name;
		} else if (l[0] != '#') {
			EXPECT_EQ(l.rfind(current, 0), 0u) << l;
			EXPECT_TRUE(l.rfind("quarvel_", 0) == 0 || l.rfind("process_", 0) == 0) << l;
		}
	}
	EXPECT_EQ(seen.size(), 26u);
}

// Sections of one name share counters; a reload keeps the counters of names
// that stay; a name that left stays shown while a connection holds it and
// goes with the last one; with the endpoint off nothing is attached.
TEST(metrics, counters_across_reloads)
{
	auto first = sections({"keep", "gone", "keep"});
	metrics_sections_attach(first[0].get(), true);
	EXPECT_EQ(first[0]->run->metrics, first[2]->run->metrics);
	ASSERT_TRUE(first[1]->run->metrics);

	conn_record c;
	c.opt = first[1].get();
	metrics_conn_begin(&c);
	metrics_conn_admitted(&c);
	metrics_bytes(c.stats.get(), METRICS_TO_SOCKET, 10);
	first[0]->run->metrics->accepted.fetch_add(5);

	// The new set: "keep" and a new "added"; the old set is freed while
	// the connection of "gone" still runs.
	auto second = sections({"added", "keep"});
	metrics_sections_attach(second[0].get(), true);
	auto held = std::move(first[1]); // the connection's reference to its section
	first.clear();
	metrics_snapshot snap = metrics_snapshot_take();
	ASSERT_TRUE(service_in(snap, "keep"));
	EXPECT_EQ(service_in(snap, "keep")->accepted, 5u);
	ASSERT_TRUE(service_in(snap, "added"));
	ASSERT_TRUE(service_in(snap, "gone"));
	EXPECT_EQ(service_in(snap, "gone")->active, 1);
	EXPECT_EQ(service_in(snap, "gone")->bytes[METRICS_TO_SOCKET], 10u);

	c.end_status = 0;
	metrics_conn_end(&c);
	c.stats.reset(); // the record's end lets go of it, and of its section
	c.opt = nullptr;
	held.reset();
	snap = metrics_snapshot_take();
	EXPECT_FALSE(service_in(snap, "gone"));
	EXPECT_TRUE(service_in(snap, "keep"));

	// A reload frees the deployed set before it deploys the next: the
	// counters of its names stay for the next set to take, also when
	// scraped in between.
	second.clear();
	EXPECT_TRUE(service_in(metrics_snapshot_take(), "keep"));
	second = sections({"added", "keep"});
	metrics_sections_attach(second[0].get(), true);
	snap = metrics_snapshot_take();
	ASSERT_TRUE(service_in(snap, "keep"));
	EXPECT_EQ(service_in(snap, "keep")->accepted, 5u);

	metrics_sections_attach(second[0].get(), false);
	EXPECT_FALSE(second[1]->run->metrics);
	EXPECT_TRUE(metrics_snapshot_take().services.empty());
	c.opt = second[1].get();
	metrics_conn_begin(&c); // nothing to count into
	EXPECT_FALSE(c.stats);
}

// Handshakes by application protocol: a slot for each protocol of the
// service's sections and of their SNI secondaries, named once; a reload
// adds the new names and keeps the counts; what no section lists is not
// counted, and neither is anything beyond the slots.
TEST(metrics, alpn_by_protocol)
{
	auto first = sections({"front", "front", "virtual"});
	first[0]->alpn = std::string("\2h2\10http/1.1");
	first[1]->alpn = std::string("\10http/1.1\6spdy/3");
	first[2]->alpn = std::string("\3smb");
	first[0]->servername_list.push_back({"*.example", first[2].get()});
	metrics_sections_attach(first[0].get(), true);

	conn_record c;
	c.opt = first[0].get();
	metrics_conn_begin(&c);
	for (const char *p : {"h2", "h2", "http/1.1", "smb", "imap", ""})
		metrics_alpn_count(&c, p);
	auto counts = [](const char *name) {
		metrics_snapshot snap = metrics_snapshot_take();
		const metrics_service_values *v = service_in(snap, name);
		return v ? v->alpn : std::vector<std::pair<std::string, uint64_t>>{};
	};
	using list = std::vector<std::pair<std::string, uint64_t>>;
	EXPECT_EQ(counts("front"), (list{{"h2", 2}, {"http/1.1", 1}, {"smb", 1}, {"spdy/3", 0}}));
	EXPECT_EQ(counts("virtual"), (list{{"smb", 0}}));

	auto second = sections({"front"});
	second[0]->alpn = std::string("\4imap\2h2");
	metrics_sections_attach(second[0].get(), true);
	metrics_alpn_count(&c, "imap");
	EXPECT_EQ(counts("front"),
	    (list{{"h2", 2}, {"http/1.1", 1}, {"smb", 1}, {"spdy/3", 0}, {"imap", 1}}));

	std::string many;
	for (int i = 0; i < metrics_slots::SLOTS + 4; i++) {
		std::string name = "p" + std::to_string(i);
		many += (char)name.size();
		many += name;
	}
	second[0]->alpn = many;
	metrics_sections_attach(second[0].get(), true);
	metrics_alpn_count(&c, "p3");
	metrics_alpn_count(&c, "p19");
	list got = counts("front");
	ASSERT_EQ(got.size(), (size_t)metrics_slots::SLOTS);
	EXPECT_EQ(got.back(), (std::pair<std::string, uint64_t>{"p10", 0}));
	EXPECT_EQ(got[8], (std::pair<std::string, uint64_t>{"p3", 1}));
	first[0]->servername_list.clear();
	c.stats.reset();
	metrics_sections_attach(second[0].get(), false);
}

// How a connection's end is counted: by its status, whether it was
// admitted and whether a time-out ran out.
TEST(metrics, outcome_of_an_end)
{
	struct {
		int status;
		bool admitted, timed_out;
		metrics_outcome want;
	} cases[] = {
	    {0, true, false, METRICS_CLOSED},
	    {0, true, true, METRICS_CLOSED}, // a time-out it survived
	    {1, true, false, METRICS_RESET},
	    {1, true, true, METRICS_TIMEOUT},
	    {1, false, false, METRICS_REFUSED},
	    {1, false, true, METRICS_REFUSED},
	};
	auto list = sections({"outcomes"});
	metrics_sections_attach(list[0].get(), true);
	metrics_service *m = list[0]->run->metrics.get();
	for (const auto &k : cases) {
		uint64_t before[METRICS_OUTCOME_COUNT];
		for (int i = 0; i < METRICS_OUTCOME_COUNT; i++)
			before[i] = m->finished[i].load();
		conn_record c;
		c.opt = list[0].get();
		metrics_conn_begin(&c);
		if (k.admitted)
			metrics_conn_admitted(&c);
		if (k.timed_out)
			metrics_conn_timed_out(&c, METRICS_TIMEOUT_IDLE);
		c.end_status = k.status;
		metrics_conn_end(&c);
		for (int i = 0; i < METRICS_OUTCOME_COUNT; i++)
			EXPECT_EQ(m->finished[i].load() - before[i], i == k.want ? 1u : 0u)
			    << "status " << k.status << " admitted " << k.admitted << " outcome " << i;
	}
	EXPECT_EQ(m->active.load(), 0);
	EXPECT_EQ(m->accepted.load(), std::size(cases));
	metrics_conn_refused(list[0].get(), nullptr, 0);
	EXPECT_EQ(m->accepted.load(), std::size(cases) + 1);
	EXPECT_EQ(m->active.load(), 0);
	metrics_sections_attach(list[0].get(), false);
}

// The process series from a /proc tree of the test's own: a command name
// with spaces and parentheses, the soft limit, the descriptors listed.
TEST(metrics_process, read_from_proc)
{
	char dir[] = "/tmp/metrics_proc.XXXXXX";
	ASSERT_TRUE(mkdtemp(dir));
	std::string root = dir;
	std::string base = root + "/42";
	ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
	ASSERT_EQ(mkdir((base + "/fd").c_str(), 0700), 0);
	auto write = [](const std::string &path, const std::string &text) {
		FILE *f = fopen(path.c_str(), "w");
		ASSERT_TRUE(f);
		fputs(text.c_str(), f);
		fclose(f);
	};
	long ticks = sysconf(_SC_CLK_TCK), page = sysconf(_SC_PAGESIZE);
	// Fields 14 and 15 user and system ticks, 20 threads, 22 start ticks,
	// 23 virtual bytes, 24 resident pages.
	std::string stat = "42 (a) b (c) S 1 42 42 0 -1 4194560 100 0 0 0 " + std::to_string(3 * ticks) +
	                   " " + std::to_string(ticks / 2) + " 0 0 20 0 7 0 " +
	                   std::to_string(10 * ticks) + " 123456789 300 18446744073709551615 0 0 0 0\n";
	write(base + "/stat", stat);
	write(root + "/stat", "cpu 1 2 3\nbtime 1700000000\nprocesses 5\n");
	write(base + "/limits", "Limit                     Soft Limit           Hard Limit           Units\n"
	                        "Max cpu time              unlimited            unlimited            seconds\n"
	                        "Max open files            4096                 524288               files\n");
	for (const char *fd : {"0", "1", "2", "5"})
		write(base + "/fd/" + fd, "");
	metrics_process_values v = metrics_process_read(root, "42");
	EXPECT_DOUBLE_EQ(v.cpu_seconds, 3.5);
	EXPECT_EQ(v.threads, 7);
	EXPECT_DOUBLE_EQ(v.start_time, 1700000010.0);
	EXPECT_EQ(v.virtual_bytes, 123456789);
	EXPECT_EQ(v.resident_bytes, 300 * page);
	EXPECT_EQ(v.max_fds, 4096);
	EXPECT_EQ(v.open_fds, 4);
	// A process that is gone: nothing known.
	metrics_process_values none = metrics_process_read(root, "43");
	EXPECT_EQ(none.open_fds, -1);
	EXPECT_EQ(none.resident_bytes, -1);
	EXPECT_EQ(none.max_fds, -1);
	EXPECT_LT(none.cpu_seconds, 0);
	std::string rm = "rm -rf " + root;
	ASSERT_EQ(system(rm.c_str()), 0);
}
