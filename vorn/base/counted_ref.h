// A counted reference to a record that keeps its own count (a member
// `references`, 1 for whoever created it) and is freed by its module's
// unref function when the last reference goes. A copy takes a reference,
// the destructor gives its reference back; adopt takes over one the caller
// already holds (what a module's create returns).
#pragma once

#include <cstddef>
#include <utility>

template <class T, void (*Unref)(T *)> struct counted_ref {
	counted_ref() = default;
	counted_ref(std::nullptr_t) {}
	counted_ref(const counted_ref &o) : p(o.p)
	{
		if (p != nullptr)
			p->references++;
	}
	counted_ref(counted_ref &&o) noexcept : p(std::exchange(o.p, nullptr)) {}
	counted_ref &
	operator=(counted_ref o) noexcept
	{
		std::swap(p, o.p);
		return *this;
	}
	~counted_ref() { reset(); }

	static counted_ref
	adopt(T *t)
	{
		counted_ref r;
		r.p = t;
		return r;
	}
	// Takes a new reference to t.
	static counted_ref
	share(T *t)
	{
		if (t != nullptr)
			t->references++;
		return adopt(t);
	}

	T *
	get() const
	{
		return p;
	}
	T *
	operator->() const
	{
		return p;
	}
	T &
	operator*() const
	{
		return *p;
	}
	explicit operator bool() const { return p != nullptr; }
	friend bool
	operator==(const counted_ref &r, std::nullptr_t)
	{
		return r.p == nullptr;
	}
	void
	reset()
	{
		if (T *q = std::exchange(p, nullptr))
			Unref(q);
	}

      private:
	T *p = nullptr;
};
