// Session ticket keys that rotate, for server sections without a static
// ticketKeySecret: the current and the previous key of a ring. Periods are
// counted on the wall clock (seconds since the epoch divided by the
// period), a key is made for a period when its first ticket is; a ticket
// made with the previous period's key still decrypts and is renewed, an
// older one does not (the client gets a full handshake). The ring belongs
// to its section; each connection keeps its own reference to the ring of
// the section that made its TLS object, whose context's callback the
// library calls, so an SNI switch changes nothing. The keys are wiped when
// the ring goes; its lock is taken by the connection threads.
#pragma once

#include "core/secret_buffer.h"

#include <cstdint>
#include <memory>
#include <span>

struct tls_ticket_ring;
struct ssl_ctx_st;

// A ring with a new key every PERIOD seconds (at least 1).
std::shared_ptr<tls_ticket_ring> tls_ticket_ring_create(int64_t period);
// A ring of fixed keys (those of a ticket key file, 80 bytes each: name,
// HMAC secret, AES key): the first makes new tickets, every one decrypts,
// and a ticket of any but the first is renewed.
std::shared_ptr<tls_ticket_ring> tls_ticket_ring_create_fixed(std::span<const secret_bytes> keys);
// Whether RING holds fixed keys (a reload makes a new ring from the file).
bool tls_ticket_ring_fixed(const tls_ticket_ring *ring);
// Installs the rotating keys' callback on a server context whose
// connections carry a ring (tls_conn).
void tls_ticket_ring_install(ssl_ctx_st *ctx);

// The key material the library is given.
struct tls_ticket_key {
	unsigned char name[16];
	unsigned char aes[32];  // AES-256-CBC
	unsigned char hmac[32]; // HMAC-SHA-256
};

// The key for new tickets at NOW (seconds since the epoch), made when its
// period has none yet. False when the random generator failed.
bool tls_ticket_ring_current(tls_ticket_ring *ring, int64_t now, tls_ticket_key *out);
// What a ticket named NAME decrypts with at NOW: 0 no key (made too long
// ago, or never here), 1 the current key, 2 the previous key (renew; with
// fixed keys: any key but the first).
int tls_ticket_ring_find(tls_ticket_ring *ring, const unsigned char name[16], int64_t now,
    tls_ticket_key *out);
