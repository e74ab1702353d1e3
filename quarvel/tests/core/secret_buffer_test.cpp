#include "core/secret_buffer.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Memory from the heap that records, as each block comes back, whether
// every byte of it was zero.
std::vector<bool> blocks_clean;

template <class T>
struct checking_allocator {
	using value_type = T;
	checking_allocator() = default;
	template <class U>
	checking_allocator(const checking_allocator<U> &)
	{
	}
	T *allocate(size_t n) { return std::allocator<T>().allocate(n); }
	void deallocate(T *p, size_t n)
	{
		const unsigned char *b = (const unsigned char *)p;
		blocks_clean.push_back(std::all_of(b, b + n * sizeof(T), [](unsigned char c) { return c == 0; }));
		std::allocator<T>().deallocate(p, n);
	}
};

using checked_bytes =
    std::vector<unsigned char, wiping_allocator<unsigned char, checking_allocator<unsigned char>>>;

} // namespace

// Every block a secret passed through is zero when it goes back: those it
// outgrew, those of copies and the last one.
TEST(secret_buffer, blocks_wiped_when_freed_or_outgrown)
{
	blocks_clean.clear();
	{
		checked_bytes key;
		for (int i = 0; i < 200; i++)
			key.push_back((unsigned char)(0xA0 + i % 16));
		checked_bytes copy = key;
		checked_bytes moved = std::move(copy);
		EXPECT_EQ(moved.size(), 200u);
	}
	ASSERT_GE(blocks_clean.size(), 3u); // growth steps, the copy, the last block
	for (size_t i = 0; i < blocks_clean.size(); i++)
		EXPECT_TRUE(blocks_clean[i]) << "block " << i;
}

// A short text sits inside the object (no allocator sees it); a long one
// in a block. Neither is left behind where the object was.
TEST(secret_buffer, text_wiped_inside_the_object)
{
	struct text_case {
		const char *text;
	} cases[] = {{"pw"}, {"a password that does not fit inside the string object"}};
	for (const text_case &t : cases) {
		alignas(secret_text) unsigned char storage[sizeof(secret_text)];
		secret_text *s = new (storage) secret_text(t.text);
		EXPECT_EQ(s->view(), t.text);
		secret_text other;
		other = *s;
		other = "replaced";
		EXPECT_EQ(other.view(), "replaced");
		s->~secret_text();
		std::string_view left((const char *)storage, sizeof storage);
		EXPECT_EQ(left.find(std::string_view(t.text).substr(0, 2)), std::string_view::npos) << t.text;
	}
}
