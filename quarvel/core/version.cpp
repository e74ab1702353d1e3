/*
 * Logs the start-up banner: the program version and build platform, the crypto library version it
 * was compiled with against the one running, and a feature line. The FIPS entry of that line
 * depends on a probe of the FIPS provider that runs only once per process.
 */
#include "core/version.h"

#include "core/log.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/provider.h>

#include <cstring>
#include <mutex>
#include <string>

#if defined(__x86_64__)
#define BUILD_PLATFORM "x86_64-pc-linux-gnu"
#elif defined(__aarch64__)
#define BUILD_PLATFORM "aarch64-unknown-linux-gnu"
#elif defined(__i386__)
#define BUILD_PLATFORM "i686-pc-linux-gnu"
#else
#define BUILD_PLATFORM "unknown-linux-gnu"
#endif


bool fips_provider_available()
{
	static std::once_flag once;
	static bool available;
	// A concurrent first call waits here, so the provider is loaded at most once; later calls
	// return the cached answer.
	std::call_once(once, [] {
		// A missing provider is an answer here, not an error to report later.
		ERR_set_mark();
		// The final argument keeps the fallback providers usable. Unloading right after the probe
		// leaves nothing extra loaded.
		OSSL_PROVIDER *p = OSSL_PROVIDER_try_load(nullptr, "fips", 1);
		ERR_pop_to_mark();
		available = p != nullptr;
		if (p)
			OSSL_PROVIDER_unload(p);
	});
	return available;
}

void version_banner_log()
{
	log_message(LOG_NOTICE, "quarvel %s on %s platform", QUARVEL_VERSION, BUILD_PLATFORM);
	const char *running = OpenSSL_version(OPENSSL_VERSION);
	// The version texts are compared exactly, so any difference gives the two-line form. Only a
	// major or minor mismatch adds the advice.
	if (!strcmp(running, OPENSSL_VERSION_TEXT)) {
		log_message(LOG_NOTICE, "Compiled/running with %s", OPENSSL_VERSION_TEXT);
	} else {
		log_message(LOG_NOTICE, "Compiled with %s", OPENSSL_VERSION_TEXT);
		log_message(LOG_NOTICE, "Running  with %s", running);
		if (OPENSSL_version_major() != OPENSSL_VERSION_MAJOR ||
		    OPENSSL_version_minor() != OPENSSL_VERSION_MINOR)
			log_message(LOG_NOTICE, "Update OpenSSL shared libraries or rebuild quarvel");
	}
	std::string features = "Threading:PTHREAD Sockets:POLL,IPv6 TLS:";
	if (fips_provider_available())
		features += "FIPS,";
	features += "OCSP,PSK,SNI";
	log_message(LOG_NOTICE, "%s", features.c_str());
}
