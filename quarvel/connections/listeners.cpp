/*
 * Binds, takes over and closes the listening sockets of a configuration set's sections.
 * listeners_bind fills each section's local_fd slots, one per accept address. It first reuses an
 * open socket of the old set bound to the same address, recording that slot in taken, and opens a
 * new socket only when none is found. On failure it calls listeners_undo, which closes only the
 * sockets the new set opened itself and resets every slot to -1. listeners_close closes all of a
 * set's sockets and removes their Unix socket files.
 */
#include "connections/listeners.h"

#include "connections/net_socket.h"
#include "core/conf.h"
#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>


void listeners_close(conf_set *set)
{
	for (SERVICE_OPTIONS *s = conf_first_section(set); s; s = s->next) {
		log_message(LOG_DEBUG, "Unbinding service [%s]", s->servname.c_str());
		// Slot i of local_fd belongs to local_addr.addr[i]; listeners_bind fills them with the
		// same index.
		for (size_t i = 0; i < s->run->local_fd.size(); i++) {
			if (s->run->local_fd[i] < 0)
				continue;
			close(s->run->local_fd[i]);
			log_message(LOG_DEBUG, "Service [%s] closed (FD=%ld)", s->servname.c_str(),
			    (long)s->run->local_fd[i]);
			// Reset after closing so that a later close or undo of this set skips the slot.
			s->run->local_fd[i] = -1;
			const SOCKET_ADDRESS &a = s->local_addr.addr[i];
			if (a.sa.sa_family == AF_UNIX) {
				struct stat st;
				// The path is unlinked only while it is still a socket, so a non-socket file found
				// there is reported and left in place.
				if (lstat(a.un.sun_path, &st)) {
					log_errno(a.un.sun_path);
				} else if (!S_ISSOCK(st.st_mode)) {
					log_message(LOG_ERR, "Not a socket: %s", a.un.sun_path);
				} else if (unlink(a.un.sun_path)) {
					log_errno(a.un.sun_path);
				} else {
					log_message(LOG_DEBUG, "Socket removed: %s", a.un.sun_path);
				}
			}
		}
		// Only sections with both an exec name and a connect address are told to stop retrying.
		if (!s->exec_name.empty() && !s->connect_addr.names.texts.empty())
			s->run->retry_stop.store(true);
		log_message(LOG_DEBUG, "Service [%s] closed", s->servname.c_str());
	}
}

static bool same_address(const SOCKET_ADDRESS &a, const SOCKET_ADDRESS &b)
{
	socklen_t len = addr_len(&a);
	// The lengths must match before memcmp compares the first addr_len bytes of both addresses.
	return len == addr_len(&b) && memcmp(&a, &b, len) == 0;
}

// The open listening socket of OLD bound to A that no section of the new
// set has taken yet, or null.
static int *listener_find(conf_set *old, const SOCKET_ADDRESS &a, const std::vector<int *> &taken)
{
	for (SERVICE_OPTIONS *o = old ? conf_first_section(old) : nullptr; o; o = o->next)
		for (size_t j = 0; j < o->run->local_fd.size(); j++)
			if (o->run->local_fd[j] >= 0 && same_address(o->local_addr.addr[j], a) &&
			    std::find(taken.begin(), taken.end(), &o->run->local_fd[j]) == taken.end())
				return &o->run->local_fd[j];
	return nullptr;
}

// A new listening socket of S on A; -1 when it could not be bound.
static int listener_open(SERVICE_OPTIONS *s, SOCKET_ADDRESS &a)
{
	int fd = s_socket(a.sa.sa_family, SOCK_STREAM, 0, 1, "accept socket");
	if (fd < 0)
		return -1;
	log_message(LOG_DEBUG, "Listening file descriptor created (FD=%ld)", (long)fd);
	sockopt_apply(s, fd, SOCKOPT_ACCEPT);
	std::string text = addr_text(&a, addr_len(&a));
	if (bind(fd, &a.sa, addr_len(&a))) {
		int err = errno;
		log_message(LOG_NOTICE, "Binding service [%s] to %s: %s (%d)", s->servname.c_str(),
		    text.c_str(), strerror(err), err);
		close(fd);
		return -1;
	}
	// The kernel's limit (net.core.somaxconn) caps the queue of connections
	// waiting to be accepted: a burst queues instead of waiting unseen.
	if (listen(fd, SOMAXCONN)) {
		log_errno("listen");
		close(fd);
		return -1;
	}
	// Ownership is changed only for Unix sockets whose section sets a uid or gid. A failed lchown
	// is an error only when the file's owner differs from the one wanted.
	if (a.sa.sa_family == AF_UNIX && (s->uid || s->gid)) {
		if (!lchown(a.un.sun_path, s->uid, s->gid)) {
			log_message(LOG_DEBUG, "Socket chown succeeded: %s, UID=%u, GID=%u", a.un.sun_path,
			    s->uid, s->gid);
		} else {
			struct stat st;
			if (lstat(a.un.sun_path, &st))
				log_errno(a.un.sun_path);
			else if (st.st_uid == s->uid && st.st_gid == s->gid)
				log_message(LOG_DEBUG, "Socket chown unneeded: %s, UID=%u, GID=%u",
				    a.un.sun_path, s->uid, s->gid);
			else
				log_message(LOG_ERR, "Socket chown failed: %s, UID=%u, GID=%u", a.un.sun_path,
				    s->uid, s->gid);
		}
	}
	SOCKET_ADDRESS bound_addr;
	socklen_t len = sizeof bound_addr;
	if (!getsockname(fd, &bound_addr.sa, &len)) {
		std::string t = addr_text(&bound_addr, len);
		log_message(LOG_INFO, "Service [%s] (FD=%ld) bound to %s", s->servname.c_str(), (long)fd,
		    t.c_str());
	}
	return fd;
}

void listeners_undo(conf_set *set, const std::vector<int *> &taken)
{
	for (SERVICE_OPTIONS *s = conf_first_section(set); s; s = s->next) {
		for (size_t i = 0; i < s->run->local_fd.size(); i++) {
			int fd = s->run->local_fd[i];
			if (fd < 0)
				continue;
			bool kept = false;
			// A descriptor whose value sits in a taken slot still belongs to the old set, which
			// keeps running, so it is left open.
			for (int *slot : taken)
				kept = kept || *slot == fd;
			if (!kept) {
				close(fd);
				const SOCKET_ADDRESS &a = s->local_addr.addr[i];
				if (a.sa.sa_family == AF_UNIX)
					unlink(a.un.sun_path);
			}
			// Every slot ends at -1, whether borrowed or not, so this set no longer claims any
			// socket.
			s->run->local_fd[i] = -1;
		}
	}
}

// The line that ends a failed binding names where the section's accept
// addresses were configured.
static void bind_failure_log(const SERVICE_OPTIONS *s, const char *text)
{
	std::string where = conf_where_text(s, "accept");
	if (where.empty())
		log_message(LOG_ERR, text, s->servname.c_str());
	else
		log_message(LOG_ERR, ("%s: " + std::string(text)).c_str(), where.c_str(),
		    s->servname.c_str());
}

int listeners_bind(conf_set *set, conf_set *old, std::vector<int *> *taken)
{
	taken->clear();
	// Clearing all slots first means an early undo never meets stale descriptors in sections not
	// yet reached.
	for (SERVICE_OPTIONS *s = conf_first_section(set); s; s = s->next)
		std::fill(s->run->local_fd.begin(), s->run->local_fd.end(), -1);
	for (SERVICE_OPTIONS *s = conf_first_section(set); s; s = s->next) {
		if (!s->local_addr.addr.empty()) {
			log_message(LOG_DEBUG, "Binding service [%s]", s->servname.c_str());
			int bound = 0;
			for (size_t i = 0; i < s->local_addr.addr.size(); i++) {
				SOCKET_ADDRESS &a = s->local_addr.addr[i];
				int fd;
				if (int *slot = listener_find(old, a, *taken)) {
					fd = *slot;
					taken->push_back(slot);
					sockopt_apply(s, fd, SOCKOPT_ACCEPT);
					log_message(LOG_DEBUG, "Service [%s] keeps listening (FD=%ld)",
					    s->servname.c_str(), (long)fd);
				} else if ((fd = listener_open(s, a)) < 0) {
					// One address that fails to bind is tolerated: with three addresses of which
					// two bind, bound is 2 and the section stands.
					continue;
				}
				s->run->local_fd[i] = fd;
				bound++;
			}
			if (!bound) {
				// The text is a format string whose %s receives the service name.
				bind_failure_log(s, "Binding service [%s] failed");
				listeners_undo(set, *taken);
				taken->clear();
				return 1;
			}
		} else if (!s->exec_name.empty() && !s->connect_addr.names.texts.empty()) {
			log_message(LOG_DEBUG, "Skipped exec+connect service [%s]", s->servname.c_str());
		} else if (!(s->flags & SF_CLIENT) && !s->sni.empty()) {
			log_message(LOG_DEBUG, "Skipped SNI secondary service [%s]", s->servname.c_str());
		} else {
			log_message(LOG_ERR, "Invalid service [%s]", s->servname.c_str());
			listeners_undo(set, *taken);
			taken->clear();
			return 1;
		}
	}
	return 0;
}

