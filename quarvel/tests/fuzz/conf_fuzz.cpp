// Fuzzes the configuration reader: arbitrary bytes as a configuration file
// (read through a descriptor), with every option parser behind it.
// Inputs run in a private working directory that holds a small include
// directory and a PSK file; inputs naming other places (absolute paths or
// "..") are skipped so that runs never read the rest of the system.
#include "core/conf.h"
#include "core/hooks.h"
#include "core/context.h"
#include "core/log.h"
#include "core/net_address.h"
#include "core/tracked_alloc.h"

#include <netdb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static int numeric_lookup(const char *host, const char *port, const addrinfo *hints,
    addrinfo **res)
{
	addrinfo h = *hints;
	h.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
	return getaddrinfo(host, port, &h, res);
}
static void no_pause() {}
static const resolver_ops numeric_ops = {
	.lookup = numeric_lookup, .release = freeaddrinfo, .pause = no_pause};

static void write_file(const char *path, const char *text)
{
	FILE *f = fopen(path, "w");
	if (f) {
		fputs(text, f);
		fclose(f);
	}
	chmod(path, 0600);
}

static bool setup()
{
	tracked_init();
	context_create("fuzz");
	resolver_set_ops(&numeric_ops);
	hooks_install({});
	char tmpl[] = "/tmp/quarvel-conf-fuzz-XXXXXX";
	if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
		abort();
	mkdir("inc", 0700);
	write_file("inc/a.conf", "debug = 6\n[included]\nconnect = 1\n");
	mkdir("loop", 0700);
	write_file("loop/self.conf", "include = loop\n");
	write_file("psk.txt", "alpha:00112233445566778899aabbccddeeff\nbeta:an ascii key of length\n");
	return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = setup();
	(void)ready;
	std::string_view in((const char *)data, size);
	if (in.find('/') != std::string_view::npos || in.find("..") != std::string_view::npos)
		return 0;
	int fd = memfd_create("conf", 0);
	if (fd < 0)
		return 0;
	if (write(fd, data, size) != (ssize_t)size || lseek(fd, 0, SEEK_SET) != 0) {
		close(fd);
		return 0;
	}
	conf_init_defaults();
	std::string name = std::to_string(fd);
	conf_read(name.c_str(), CONF_FD);
	close(fd);
	conf_set_clear(&conf_new);
	log_reset_for_tests();
	return 0;
}
