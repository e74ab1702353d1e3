// Fuzzes the PROXY header parser with arbitrary sender bytes, fed the way
// the connection reader feeds it: only as many bytes as the parser asks for.
// It must never ask for bytes it has, never read past what it was given
// (the sanitizers see that), end a header inside what it read, and give
// back the same addresses when a parsed header is sent on as version 2.
#include "connections/proxy_header.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

static void check(bool ok)
{
	if (!ok)
		abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<unsigned char> have;
	proxy_header_parsed h;
	size_t need;
	const char *error;
	proxy_parse_status status;
	while ((status = proxy_header_parse(have, &h, &need, &error)) == PROXY_PARSE_MORE) {
		check(need > have.size());
		if (need > size)
			return 0; // the sender stopped short: a truncated header
		// A fresh copy of exactly NEED bytes: reading past it is caught.
		have.assign(data, data + need);
		have.shrink_to_fit();
	}
	if (status == PROXY_PARSE_BAD) {
		check(error && *error);
		return 0;
	}
	check(h.length == have.size());
	check(h.version == 1 || h.version == 2);
	if (h.local)
		return 0;
	std::string again = proxy_header_v2(&h.src, &h.dst, nullptr);
	proxy_header_parsed h2;
	check(proxy_header_parse({(const unsigned char *)again.data(), again.size()}, &h2, &need,
	          &error) == PROXY_PARSE_OK);
	check(h2.length == again.size() && !h2.local && h2.src_len == h.src_len &&
	      !memcmp(&h2.src, &h.src, h.src_len) && !memcmp(&h2.dst, &h.dst, h.dst_len));
	return 0;
}
