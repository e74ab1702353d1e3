// Fuzzes the reading of a ClientHello's server_name extension, which
// chooses the section of a connection before the handshake goes on. A name
// it gives is 1 to 255 bytes without NUL, and is the last bytes of the
// extension; anything else is no name (the sanitizers see reads past the
// bytes given).
#include "tls/tls_conn.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A copy of exactly SIZE bytes: reading past it is caught.
	std::vector<unsigned char> ext(data, data + size);
	ext.shrink_to_fit();
	std::string name;
	if (!tls_sni_host(ext.data(), ext.size(), &name))
		return 0;
	if (name.empty() || name.size() > 255 || name.find('\0') != std::string::npos ||
	    name.size() + 5 != size || memcmp(name.data(), data + 5, name.size()) != 0)
		abort();
	return 0;
}
