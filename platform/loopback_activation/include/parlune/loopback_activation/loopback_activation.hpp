// Activation of a process-loopback audio client that leaves out one process tree: a plain
// two-function interface (activate, release) over the layer's asynchronous activation.
#pragma once

#include <cstdint>
#include <memory>

#include "parlune/process_loopback/process_loopback.hpp"

namespace parlune::loopback_activation {

using process_loopback::AudioClient;
using process_loopback::Status;

// What keeps an activation's operation and handler alive for the client's life; opaque.
struct LoopbackHandle;

// Activates the loopback client of everything except `target_process_id`'s process tree and
// waits at most `timeout_ms` for it. On success both outputs are set and the caller owns the
// client and the handle; on a failure (E_TIMEOUT after the wait) both are null.
Status activate_process_loopback_client(std::uint32_t target_process_id, std::uint32_t timeout_ms,
                                        std::shared_ptr<AudioClient>* client,
                                        LoopbackHandle** handle);

// Releases the operation and the handler and frees the handle; nothing for a null handle.
void release_process_loopback_handle(LoopbackHandle* handle);

}  // namespace parlune::loopback_activation
