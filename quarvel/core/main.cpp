// quarvel: reads its command line and configuration file and reports
// configuration errors. Serving (binding services, the accept loop and the
// TLS contexts) is not part of this build yet.
#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "core/process.h"
#include "core/tracked_alloc.h"
#include "core/version.h"

#include <fcntl.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
	mallopt(M_MMAP_THRESHOLD, 4096);
	str_init();
	context_create("ui");
	if (tracked_route_crypto())
		INTERNAL_ERROR("Failed to route crypto library allocations");
	OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
	        OPENSSL_INIT_LOAD_CONFIG,
	    nullptr);
	int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
	if (devnull < 0)
		INTERNAL_ERROR("Could not open /dev/null");
	if (process_pipes_create())
		INTERNAL_ERROR("Signal pipe initialization failed: check your personal firewall");
	version_banner_log();

	int rc = conf_load(argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr);
	close(devnull);
	if (rc == 2) {
		log_mode_set(LOG_MODE_INFO);
		conf_set_clear(&conf_new);
		return 0;
	}
	if (rc == 0) {
		// Use the configuration's log outputs for the last words.
		conf_deployed = conf_new;
		conf_new = conf_set();
		bool to_stderr = conf_deployed.options.flags & DAEMON_LOG_STDERR;
		if (to_stderr)
			conf_deployed.defaults->flags |= SF_LOG_STDERR;
		if (log_sinks_open(LOG_SINK_FILE) == 0) {
			log_mode_set(LOG_MODE_NORMAL);
			log_message(LOG_ERR, "Configuration read; serving is not available in this "
			                     "build yet");
			log_sinks_close(LOG_SINK_FILE);
			if (!to_stderr)
				dprintf(STDERR_FILENO, "quarvel: configuration read; serving is not "
				                       "available in this build yet\n");
			conf_set_clear(&conf_deployed);
			process_pipes_close();
			return 1;
		}
	}
	log_mode_set(LOG_MODE_ERROR);
	conf_set_clear(&conf_new);
	conf_set_clear(&conf_deployed);
	process_pipes_close();
	return 1;
}
