#pragma once

// The send staging area: every request is built in place, stamped with the
// next send number and handed to the transport (or to the host) as one block.

#include <cstdint>

class ClientClient;

// 0 buffer given (zeroed, dwSendID set); 1 no buffer; 2 connection lost.
int AcquireSendBuffer(ClientClient* client, std::uint8_t** buffer, std::uint32_t size);
// 0 done; 1 no client, no staging area, or a null buffer.
int ReleaseSendBuffer(ClientClient* client, std::uint8_t* buffer, std::uint32_t size);
// 0 handed over; 1 nothing staged, no memory, or no client.
int SubmitSendBuffer(ClientClient* client);
// Always 1; with a client sets the recorded system error and failure status.
int GetConnectionError(ClientClient* client, std::uint32_t* systemError, std::uint32_t* status);
