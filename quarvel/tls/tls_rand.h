// One random generator shared by every thread of the daemon.
#pragma once

// Installs the shared generator as the crypto library's random method; the
// library's own per-thread generators are used when that fails. 0 or 1.
int tls_rand_share();
