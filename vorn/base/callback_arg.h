// Records handed through a callback's void * argument. The record that
// keeps the callback (a job, a prompt, a menu, a queued item) holds the
// argument together with the function that frees it; callback_arg_give
// hands a record over to it, and callback_arg_take, in that free function,
// takes it back so that it is destroyed when the function returns.
#pragma once

#include <memory>

template <class T>
void *
callback_arg_give(std::unique_ptr<T> record)
{
	return record.release();
}

template <class T>
std::unique_ptr<T>
callback_arg_take(void *arg)
{
	return std::unique_ptr<T>(static_cast<T *>(arg));
}

// An argument a callback record keeps and frees with itself, whether or not
// the callback ran.
using callback_arg_owner = std::unique_ptr<void, void (*)(void *)>;

template <class T>
callback_arg_owner
callback_arg_hold(std::unique_ptr<T> record)
{
	return callback_arg_owner(record.release(), [](void *arg) { callback_arg_take<T>(arg); });
}
