// Buffers for secrets (keys, PSK secrets, passwords, the lines of files
// they are read from): what they held is wiped before the memory goes back,
// when they are freed and when they grow into a larger block.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// BASE provides the memory (tests give one that checks what comes back).
template <class T, class Base = std::allocator<T>>
struct wiping_allocator {
	using value_type = T;
	template <class U>
	struct rebind {
		using other =
		    wiping_allocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
	};
	wiping_allocator() = default;
	template <class U, class B>
	wiping_allocator(const wiping_allocator<U, B> &)
	{
	}
	T *allocate(size_t n) { return Base().allocate(n); }
	void deallocate(T *p, size_t n)
	{
		OPENSSL_cleanse(p, n * sizeof(T));
		Base().deallocate(p, n);
	}
	template <class U, class B>
	bool operator==(const wiping_allocator<U, B> &) const
	{
		return true;
	}
};

using secret_bytes = std::vector<unsigned char, wiping_allocator<unsigned char>>;

// Text of a secret. A short text lives inside the string object itself,
// where no allocator sees it, so the holder wipes that too.
class secret_text {
public:
	secret_text() = default;
	secret_text(std::string_view text) : text_(text) {}
	secret_text(const char *text) : text_(text) {}
	secret_text(const secret_text &other) : text_(other.text_) {}
	secret_text &operator=(const secret_text &other)
	{
		if (this != &other)
			assign(other.view());
		return *this;
	}
	secret_text &operator=(std::string_view text)
	{
		assign(text);
		return *this;
	}
	secret_text &operator=(const char *text)
	{
		assign(text);
		return *this;
	}
	~secret_text() { wipe(); }

	const char *c_str() const { return text_.c_str(); }
	size_t size() const { return text_.size(); }
	bool empty() const { return text_.empty(); }
	std::string_view view() const { return text_; }
	operator std::string_view() const { return text_; }
	bool operator==(std::string_view other) const { return view() == other; }
	void append(std::string_view text) { text_.append(text); }
	void clear()
	{
		wipe();
		text_.clear();
	}

private:
	using text_type = std::basic_string<char, std::char_traits<char>, wiping_allocator<char>>;
	void assign(std::string_view text)
	{
		wipe();
		text_.assign(text.data(), text.size());
	}
	void wipe() { OPENSSL_cleanse(text_.data(), text_.capacity()); }
	text_type text_;
};
