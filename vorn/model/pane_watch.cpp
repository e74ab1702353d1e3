// The panes' descriptors in one kernel readiness set, watched by the event
// base through the set's own descriptor.
#include "model/pane_watch.h"

#include <cerrno>
#include <cstring>
#include <event2/event.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>

#include "base/log.h"

namespace {

enum watch_state : uint8_t {
	WATCH_NONE, // not watched
	WATCH_READING, // in the set, reported when readable
	WATCH_PAUSED, // in the set, taken out when next reported
	WATCH_PAUSED_OUT, // paused and out of the set
};

struct watch_entry {
	uint32_t pane_id = 0;
	watch_state state = WATCH_NONE;
};

struct pane_watch {
	event_base *base = nullptr;
	int set_fd = -1;
	event *ev = nullptr;
	pane_watch_ready_fn ready = nullptr;
	std::vector<watch_entry> entries; // by descriptor
};

pane_watch watch;

uint64_t
tag(int fd, uint32_t pane_id)
{
	return (uint64_t)pane_id << 32 | (uint32_t)fd;
}

bool
set_change(int op, int fd, uint32_t pane_id)
{
	epoll_event ev = {};
	ev.events = EPOLLIN;
	ev.data.u64 = tag(fd, pane_id);
	if (epoll_ctl(watch.set_fd, op, fd, &ev) == 0)
		return true;
	log_line("pane_watch: epoll_ctl %d on %d failed: %s", op, fd, strerror(errno));
	return false;
}

watch_entry *
entry_of(int fd)
{
	if (fd < 0 || (size_t)fd >= watch.entries.size())
		return nullptr;
	watch_entry *e = &watch.entries[(size_t)fd];
	return e->state == WATCH_NONE ? nullptr : e;
}

void
set_ready(evutil_socket_t, short, void *)
{
	epoll_event events[64];
	int n = epoll_wait(watch.set_fd, events, 64, 0);
	for (int i = 0; i < n; i++) {
		int fd = (int)(uint32_t)events[i].data.u64;
		uint32_t pane_id = (uint32_t)(events[i].data.u64 >> 32);
		// An earlier pane's callback may have removed this one, or its
		// descriptor may belong to another pane now.
		watch_entry *e = entry_of(fd);
		if (e == nullptr || e->pane_id != pane_id)
			continue;
		if (e->state == WATCH_PAUSED) {
			set_change(EPOLL_CTL_DEL, fd, pane_id);
			e->state = WATCH_PAUSED_OUT;
			continue;
		}
		if (e->state == WATCH_READING)
			watch.ready(pane_id);
	}
}

bool
watch_open(event_base *base)
{
	if (watch.base == base && watch.ev != nullptr)
		return true;
	// A set made for another base belongs to a base that is gone (only
	// tests make more than one); its event cannot be freed safely.
	if (watch.set_fd != -1)
		close(watch.set_fd);
	watch = pane_watch{};
	watch.set_fd = epoll_create1(EPOLL_CLOEXEC);
	if (watch.set_fd == -1) {
		log_line("pane_watch: epoll_create1 failed: %s", strerror(errno));
		return false;
	}
	watch.ev = event_new(base, watch.set_fd, EV_READ | EV_PERSIST, set_ready, nullptr);
	if (watch.ev == nullptr || event_add(watch.ev, nullptr) != 0) {
		close(watch.set_fd);
		watch = pane_watch{};
		return false;
	}
	watch.base = base;
	return true;
}

} // namespace

bool
pane_watch_add(event_base *base, int fd, uint32_t pane_id, pane_watch_ready_fn ready)
{
	if (fd < 0 || !watch_open(base))
		return false;
	watch.ready = ready;
	pane_watch_remove(fd);
	if (!set_change(EPOLL_CTL_ADD, fd, pane_id))
		return false;
	if ((size_t)fd >= watch.entries.size())
		watch.entries.resize((size_t)fd + 1);
	watch.entries[(size_t)fd] = { pane_id, WATCH_READING };
	return true;
}

void
pane_watch_pause(int fd)
{
	watch_entry *e = entry_of(fd);
	if (e != nullptr && e->state == WATCH_READING)
		e->state = WATCH_PAUSED;
}

void
pane_watch_resume(int fd)
{
	watch_entry *e = entry_of(fd);
	if (e == nullptr)
		return;
	if (e->state == WATCH_PAUSED)
		e->state = WATCH_READING;
	else if (e->state == WATCH_PAUSED_OUT && set_change(EPOLL_CTL_ADD, fd, e->pane_id))
		e->state = WATCH_READING;
}

bool
pane_watch_knows(int fd)
{
	return entry_of(fd) != nullptr;
}

void
pane_watch_remove(int fd)
{
	watch_entry *e = entry_of(fd);
	if (e == nullptr)
		return;
	if (e->state == WATCH_READING || e->state == WATCH_PAUSED)
		set_change(EPOLL_CTL_DEL, fd, e->pane_id);
	*e = watch_entry{};
}

void
pane_watch_release()
{
	if (watch.ev != nullptr)
		event_free(watch.ev);
	if (watch.set_fd != -1)
		close(watch.set_fd);
	watch = pane_watch{};
}
