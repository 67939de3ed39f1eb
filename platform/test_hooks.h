// What tests control and observe in the platform layer. Hosts never use these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::test_hooks {

// Forgets windows, queued messages, boxes, write records and failure settings.
void reset();

// Every text a window has been given, in order.
std::vector<std::string> window_history(std::uint16_t window);

// Makes "inside a message sent by another task" true or false.
void set_in_send_message(bool inside);

// The n-th allocation from now (1 = the next one) fails: global blocks and
// the library's own heap count alike. 0 turns it off.
void fail_allocation(int n);
// Allocations made since the last reset.
int allocation_count();

// Sizes of the writes made to files created since the last reset, by the
// path the library asked for (backslashes as the library wrote them).
std::vector<std::uint32_t> write_sizes(const std::string& library_path);

// The system paths of the files and directories made since the last reset.
std::vector<std::string> created_paths();

// Output files are written under a named temporary even where the file
// system could keep them unnamed (reset() turns it off).
void force_named_temporaries(bool force);

// Messages waiting in the queue.
int queued_message_count();

// Files open and memory blocks (global and heap) held right now.
int open_file_count();
int live_block_count();

}  // namespace platform::test_hooks
