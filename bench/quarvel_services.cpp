// Costs of quarvel's process-wide services on hot paths: the tracked
// allocator against plain malloc (the crypto library allocates through it),
// a log call that is dropped by level against one that is written, and
// the byte counting of a transfer pass for the metrics endpoint (off: no
// counters; on: one service's counters shared by every thread).
#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/tracked_alloc.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

static void setup()
{
	static bool done = [] {
		tracked_init();
		tracked_canary_init();
		context_create("bench");
		conf_deployed.defaults = conf_section_create(nullptr, nullptr);
		conf_deployed.options.output_file = "/dev/null";
		conf_deployed.options.flags &= ~DAEMON_SYSLOG;
		log_sinks_open(LOG_SINK_FILE);
		log_mode_set(LOG_MODE_NORMAL);
		return true;
	}();
	(void)done;
}

static void bm_malloc_free(benchmark::State &state)
{
	size_t size = (size_t)state.range(0);
	for (auto _ : state) {
		void *p = calloc(1, size);
		benchmark::DoNotOptimize(p);
		free(p);
	}
}
BENCHMARK(bm_malloc_free)->Arg(32)->Arg(1024);

static void bm_tracked_alloc_free(benchmark::State &state)
{
	setup();
	size_t size = (size_t)state.range(0);
	for (auto _ : state) {
		void *p = tracked_alloc(size);
		benchmark::DoNotOptimize(p);
		tracked_free(p);
	}
}
BENCHMARK(bm_tracked_alloc_free)->Arg(32)->Arg(1024);

static void bm_tracked_alloc_detached(benchmark::State &state)
{
	setup();
	for (auto _ : state) {
		void *p = tracked_alloc_detached(64);
		benchmark::DoNotOptimize(p);
		tracked_free(p);
	}
}
BENCHMARK(bm_tracked_alloc_detached);

static void bm_tracked_alloc_threads(benchmark::State &state)
{
	setup();
	if (!context_get())
		context_create("bench-thread");
	for (auto _ : state) {
		void *p = tracked_alloc(64);
		benchmark::DoNotOptimize(p);
		tracked_free(p);
	}
}
BENCHMARK(bm_tracked_alloc_threads)->Threads(1)->Threads(2);

static void bm_log_dropped(benchmark::State &state)
{
	setup();
	for (auto _ : state)
		log_message(LOG_DEBUG, "dropped message %d", 42);
}
BENCHMARK(bm_log_dropped);

static void bm_log_written(benchmark::State &state)
{
	setup();
	for (auto _ : state)
		log_message(LOG_NOTICE, "written message %d with some text", 42);
}
BENCHMARK(bm_log_written);

static void bm_metrics_bytes(benchmark::State &state)
{
	static metrics_service shared;
	metrics_service *m = state.range(0) ? &shared : nullptr;
	for (auto _ : state) {
		metrics_bytes(m, METRICS_TO_TLS, 16384);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(bm_metrics_bytes)->ArgName("on")->Arg(0)->Arg(1)->Threads(1)->Threads(2);

BENCHMARK_MAIN();
