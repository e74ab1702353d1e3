// Message framing throughput: messages composed, sent over a Unix socket
// pair, received and split again, as the client and server do.
#include "process/framer.h"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

static void framer_round_trip(benchmark::State &state)
{
	int sv[2];
	socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv);
	framer out, in;
	framer_init(&out, sv[0]);
	framer_init(&in, sv[1]);
	std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 'x');
	const int batch = 64;
	size_t messages = 0;
	for (auto _ : state) {
		for (int i = 0; i < batch; i++)
			framer_compose(&out, 304, 8, 0, -1, payload.data(), payload.size());
		int got = 0;
		while (got < batch) {
			if (framer_queued(&out) != 0)
				framer_write(&out);
			framer_read(&in);
			framer_message m;
			while (framer_take(&in, &m) == 1)
				got++;
		}
		messages += batch;
	}
	state.SetItemsProcessed(static_cast<int64_t>(messages));
	state.SetBytesProcessed(static_cast<int64_t>(messages * (payload.size() + 16)));
	framer_clear(&out);
	framer_clear(&in);
	close(sv[0]);
	close(sv[1]);
}
BENCHMARK(framer_round_trip)->Arg(0)->Arg(64)->Arg(1024)->Arg(16368);

BENCHMARK_MAIN();
