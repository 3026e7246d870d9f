#pragma once
// The thread pool belongs to the public interface (darvolune/thread_pool.hpp): a pool
// made by the caller is the one the engines run on.
#include "darvolune/thread_pool.hpp"
