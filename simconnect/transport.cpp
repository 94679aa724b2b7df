#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/clock.h"
#include "simconnect/transport.h"

std::atomic<std::uint32_t> CClient::ConnectionIdCounter{0};
std::atomic<std::int32_t> LiveTransportCount{0};

void FreeMessageRecord(MessageRecord* record) {
    std::free(record->data);
    delete record;
}

namespace {

constexpr std::uint32_t kErrorPipeBusy = 231;
constexpr std::uint32_t kPipeBusyWaitMs = 5000;

// What a queued message costs the process: its bytes and its record.
std::uint64_t BacklogBytes(std::uint32_t messageBytes) {
    return std::uint64_t{messageBytes} + sizeof(MessageRecord);
}

// A failure status must never read as success to callers, nor as E_FAIL,
// which a fetch answers for "nothing queued": a lost connection would then
// never be noticed.
std::uint32_t AsFailureStatus(std::uint32_t status) {
    return static_cast<std::int32_t>(status) < 0 ? status : static_cast<std::uint32_t>(kSimConnectAbort);
}

// Records whose data are gone already.
void DeleteRecords(MessageRecord* records) {
    while (records != nullptr) {
        MessageRecord* next = records->next;
        delete records;
        records = next;
    }
}

platform::StreamKind KindOf(std::uint32_t transportKind) {
    return transportKind == kTransportPipe ? platform::StreamKind::Pipe : platform::StreamKind::Socket;
}

std::string PipeName(const char* address, const char* port) {
    const std::string server = (address == nullptr || address[0] == '\0') ? "." : address;
    std::string name = "\\\\" + server + "\\pipe\\";
    if (port == nullptr || port[0] == '\0') {
        name += "Microsoft Flight Simulator\\SimConnect";
    } else {
        name += port;
    }
    // Bounded like a 256-byte buffer with its terminator.
    if (name.size() > 255) {
        name.resize(255);
    }
    return name;
}

// The statuses of a write that met the peer's end: its side is closed,
// reset or being closed (the pipe's server let go of its handle).
bool PeerWentAway(std::uint32_t status) {
    switch (status) {
    case platform::kStatusRemoteDisconnect:
    case platform::kStatusPipeBroken:
    case platform::kStatusPipeClosing:
    case platform::kStatusPipeDisconnected:
    case platform::kStatusConnectionReset:
    case platform::kStatusConnectionAborted:
    case platform::kStatusConnectionDisconnected:
        return true;
    default:
        return false;
    }
}

} // namespace

std::uint32_t CloseReasonForStatus(std::uint32_t status) {
    switch (status) {
    case kStatusRemoteDisconnect:
    case kStatusPipeBroken:
    case kStatusConnectionReset:
        return kCloseDisconnected;
    case kStatusCancelled:
        return kCloseCancelled;
    default:
        return kCloseOtherError;
    }
}

CClient::CClient(std::uint32_t kind)
    : TransportKind(kind), MaxPieces(platform::MaxWriteBuffers(KindOf(kind))) {
    ReadContext.owner = this;
    ReadContext.isWrite = false;
    WriteContext.owner = this;
    WriteContext.isWrite = true;
    KickContext.owner = this;
    KickContext.isKick = true;
    LiveTransportCount.fetch_add(1, std::memory_order_acq_rel);
}

CClient::~CClient() {
    // Normally done by the last Release; a direct delete must not leak either.
    FreeResources();
    LiveTransportCount.fetch_sub(1, std::memory_order_acq_rel);
}

bool CClient::Connect(std::uint32_t family, const char* address, const char* port,
                      std::uint32_t maxReceiveSize, bool disableNagle) {
    platform::StreamHandle stream = platform::kNoStream;
    if (TransportKind == kTransportSocket) {
        if (platform::ConnectTcp(family, address == nullptr ? "" : address, port == nullptr ? "" : port,
                                 &stream) != 0) {
            return true;
        }
    } else if (TransportKind == kTransportPipe) {
        const std::string name = PipeName(address, port);
        // One deadline for all the waits: a server that never frees an
        // instance (on Linux, a full listen queue) must not hold the open.
        const std::uint32_t start = platform::TimeGetTime();
        for (;;) {
            const std::uint32_t error = platform::OpenPipe(name.c_str(), &stream);
            if (error == 0) {
                break;
            }
            const std::uint32_t waited = platform::TimeGetTime() - start;
            if (error != kErrorPipeBusy || waited >= kPipeBusyWaitMs ||
                !platform::WaitPipe(name.c_str(), kPipeBusyWaitMs - waited)) {
                return true;
            }
        }
    } else {
        return true;
    }
    if (!platform::BindCompletion(stream, KindOf(TransportKind), &CClient::IoCompletion)) {
        platform::CloseStream(stream, KindOf(TransportKind));
        return true;
    }
    Attach(stream, maxReceiveSize, disableNagle);
    Reset();
    StartRead();
    return false;
}

void CClient::Attach(platform::StreamHandle handle, std::uint32_t maxReceiveSize, bool disableNagle) {
    Handle = handle;
    MaxReceiveSize = maxReceiveSize;
    DisableNagle = disableNagle;
    std::free(ReceiveBuffer);
    ReceiveBuffer = static_cast<std::uint8_t*>(std::malloc(kInitialReceiveCapacity));
    ReceiveCapacity = ReceiveBuffer != nullptr ? kInitialReceiveCapacity : 0;
    DataEnd = ReceiveBuffer;
    ReadPos = ReceiveBuffer;
    CloseReason.store(0, std::memory_order_release);
    DeferredStatus = 0;
    platform::ResetIoOperation(ReadContext.operation);
    platform::SetOperationEvent(ReadContext.operation, nullptr);
    platform::ResetIoOperation(WriteContext.operation);
    platform::SetOperationEvent(WriteContext.operation, nullptr);
    platform::ResetIoOperation(KickContext.operation);
    RecycleSendRecords(WriteRecords);
    WriteRecords = nullptr;
    State.store(kStateClosed, std::memory_order_release);
    if (Slot != nullptr) {
        std::free(Slot->data);
        delete Slot;
    }
    Slot = new MessageSlot{};
}

void CClient::Reset() {
    ClearSendQueue();
    {
        std::lock_guard<std::mutex> lock(StateLock);
        // A write still posted reads its records' data until it completes;
        // they are freed after it (by its failure, the next write, or
        // FreeResources) instead.
        if (!WriteInProgress) {
            RecycleSendRecords(WriteRecords);
            WriteRecords = nullptr;
        }
        WriteInProgress = false;
        std::uint32_t id = ConnectionIdCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (id == 0) {
            id = ConnectionIdCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
        }
        ConnectionId.store(id, std::memory_order_release);
    }
    // A posted read fills the buffer and its completion moves these pointers.
    if (!ReadPosted.load(std::memory_order_acquire)) {
        DataEnd = ReceiveBuffer;
        ReadPos = ReceiveBuffer;
    }
}

void CClient::Close(std::uint32_t reason, std::uint32_t status) {
    std::lock_guard<std::mutex> lock(StateLock);
    const std::uint32_t oldState = State.exchange(kStateClosed, std::memory_order_acq_rel);
    ConnectionId.store(0, std::memory_order_release);
    std::uint32_t systemError = platform::LastSystemError(KindOf(TransportKind));
    if (reason != 0 && DeferredStatus != 0) {
        // The write failed first: the loss is recorded as it saw it.
        reason = CloseReasonForStatus(DeferredStatus);
        status = DeferredStatus;
        systemError = DeferredSystemError;
    }
    DeferredStatus = 0;
    if (reason != 0 && CloseStatus.load(std::memory_order_acquire) == 0) {
        // The first failure is recorded. A failure that follows an orderly close
        // is recorded too, or requests would answer a status of 0 (success).
        CloseSystemError.store(systemError, std::memory_order_relaxed);
        CloseStatus.store(AsFailureStatus(status), std::memory_order_release);
    }
    if (oldState != kStateClosed) {
        // Held across the close: a read or write posted under this lock either
        // went out before, or sees the state Closed and is never posted.
        if (Handle != platform::kNoStream) {
            platform::CloseStream(Handle, KindOf(TransportKind));
            Handle = platform::kNoStream;
        }
    }
    CloseReason.store(reason, std::memory_order_release);
}

std::uint32_t CClient::OnMessage(MessageSlot*) {
    return 0;
}

bool CClient::QueueSend(MessageRecord* record) {
    std::uint32_t failed = 0;
    {
        std::lock_guard<std::mutex> lock(StateLock);
        if (State.load(std::memory_order_acquire) != kStateConnected) {
            FreeMessageRecord(record);
            return false;
        }
        record->next = nullptr;
        {
            std::lock_guard<std::mutex> queueLock(SendQueueLock);
            SendBacklog.fetch_add(BacklogBytes(record->size), std::memory_order_acq_rel);
            if (SendQueueTail != nullptr) {
                SendQueueTail->next = record;
            } else {
                SendQueueHead = record;
            }
            SendQueueTail = record;
        }
        // A request on an idle stream leaves at once from this thread, but on
        // a socket that holds small segments back (Nagle on) its write starts
        // on the completion side, so a burst of requests queued meanwhile
        // leaves with it in one segment instead of waiting for an
        // acknowledgement. On a busy stream the running write's completion
        // takes what is queued by then, gathered where the stream can.
        const bool gatherFirst = MaxPieces > 1 && TransportKind == kTransportSocket && !DisableNagle;
        failed = gatherFirst && !WriteInProgress ? KickWrite() : StartWrite(false);
    }
    EndFailedStart(failed, true);
    return true;
}

MessageRecord* CClient::TakeSendRecord() {
    {
        std::lock_guard<std::mutex> queueLock(SendQueueLock);
        if (MessageRecord* record = SpareRecords) {
            SpareRecords = record->next;
            --SpareCount;
            *record = MessageRecord{};
            return record;
        }
    }
    return new (std::nothrow) MessageRecord{};
}

void CClient::RecycleSendRecords(MessageRecord* records) {
    for (MessageRecord* record = records; record != nullptr; record = record->next) {
        std::free(record->data);
        record->data = nullptr;
    }
    {
        std::lock_guard<std::mutex> queueLock(SendQueueLock);
        while (records != nullptr && SpareCount < kSpareSendRecords) {
            MessageRecord* next = records->next;
            records->next = SpareRecords;
            SpareRecords = records;
            ++SpareCount;
            records = next;
        }
    }
    DeleteRecords(records);
}

// Runs under StateLock.
std::uint32_t CClient::KickWrite() {
    WriteInProgress = true;
    RefCount.fetch_add(1, std::memory_order_acq_rel);
    platform::ResetIoOperation(KickContext.operation);
    const std::uint32_t error =
        platform::PostCompletion(Handle, KindOf(TransportKind), &KickContext.operation);
    return error != 0 ? platform::TranslateSystemError(error) : 0;
}

// Runs under StateLock.
std::uint32_t CClient::StartWrite(bool force) {
    if (!force && WriteInProgress) {
        return 0;
    }
    RecycleSendRecords(WriteRecords);
    WriteRecords = nullptr;
    std::uint32_t count = 0;
    {
        std::lock_guard<std::mutex> queueLock(SendQueueLock);
        MessageRecord* last = nullptr;
        std::uint64_t taken = 0;
        for (MessageRecord* record = SendQueueHead; record != nullptr && count < MaxPieces;
             record = record->next) {
            WritePieces[count++] = {record->data, record->size};
            taken += BacklogBytes(record->size);
            last = record;
        }
        if (last != nullptr) {
            WriteRecords = SendQueueHead;
            SendQueueHead = last->next;
            if (SendQueueHead == nullptr) {
                SendQueueTail = nullptr;
            }
            last->next = nullptr;
            SendBacklog.fetch_sub(taken, std::memory_order_acq_rel);
        }
    }
    if (count == 0) {
        if (force) {
            WriteInProgress = false;
        }
        return 0;
    }
    WriteInProgress = true;
    RefCount.fetch_add(1, std::memory_order_acq_rel);
    platform::ResetIoOperation(WriteContext.operation);
    const std::uint32_t error = platform::StartGatheredWrite(Handle, KindOf(TransportKind), WritePieces,
                                                             count, &WriteContext.operation);
    return error != 0 ? platform::TranslateSystemError(error) : 0;
}

void CClient::EndFailedStart(std::uint32_t status, bool write) {
    if (write && status != 0 && DeferWriteFailure(status)) {
        Release(); // the read side reports the loss
        return;
    }
    if (status != 0) {
        // Nothing would ever move again while requests answer success: fail the connection.
        Close(CloseReasonForStatus(status), status);
        Release(); // the transfer's, taken when it was started
    }
}

void CClient::StartRead() {
    PostRead();
}

bool CClient::PostRead() {
    std::unique_lock<std::mutex> lock(StateLock);
    if (State.load(std::memory_order_acquire) != kStateConnected) {
        return false;
    }
    const std::uint32_t used = static_cast<std::uint32_t>(DataEnd - ReceiveBuffer);
    platform::ResetIoOperation(ReadContext.operation);
    RefCount.fetch_add(1, std::memory_order_acq_rel);
    ReadPosted.store(true, std::memory_order_release);
    const std::uint32_t error = platform::StartRead(Handle, KindOf(TransportKind), DataEnd,
                                                    ReceiveCapacity - used, &ReadContext.operation);
    if (error != 0) {
        ReadPosted.store(false, std::memory_order_release);
        lock.unlock();
        EndFailedStart(platform::TranslateSystemError(error), false);
        return false;
    }
    return true;
}

void CClient::IoCompletion(std::uint32_t errorCode, std::uint32_t bytesTransferred,
                           platform::IoOperation* overlapped) {
    if (overlapped == nullptr) {
        return;
    }
    IoContext* context = reinterpret_cast<IoContext*>(overlapped);
    CClient* self = context->owner;
    if (context->isKick) {
        // No transfer: its status (a cancel when the stream closed first) says nothing of the link.
        self->OnWriteCompleted(); // what is queued by now leaves in one write
        return;
    }
    const bool isWrite = context->isWrite;
    const bool failed =
        errorCode != 0 && !(errorCode == kStatusBufferOverflow && self->TransportKind == kTransportPipe);
    if (failed || bytesTransferred == 0) {
        if (isWrite) {
            self->DropFailedWrite();
            if (failed && self->DeferWriteFailure(errorCode)) {
                self->Release();
                return;
            }
        } else {
            self->ReadPosted.store(false, std::memory_order_release);
        }
        if (failed) {
            self->Close(CloseReasonForStatus(errorCode), errorCode);
        } else {
            self->Close(kCloseZeroBytes, kStatusLinkFailed);
        }
        self->Release();
        return;
    }
    if (isWrite) {
        self->OnWriteCompleted();
    } else {
        self->OnReadCompleted(bytesTransferred);
    }
}

void CClient::OnWriteCompleted() {
    std::uint32_t failed = 0;
    {
        // The state is checked under the lock, so a Close between the check and
        // the next write cannot let that write reach a closed handle.
        std::lock_guard<std::mutex> lock(StateLock);
        if (State.load(std::memory_order_acquire) == kStateConnected) {
            failed = StartWrite(true);
        }
    }
    EndFailedStart(failed, true);
    Release();
}

void CClient::DropFailedWrite() {
    MessageRecord* records = nullptr;
    {
        // The failed write was the one in flight, and no other starts after it.
        std::lock_guard<std::mutex> lock(StateLock);
        records = WriteRecords;
        WriteRecords = nullptr;
    }
    RecycleSendRecords(records);
}

bool CClient::DeferWriteFailure(std::uint32_t status) {
    std::lock_guard<std::mutex> lock(StateLock);
    // A peer that closed may have sent its last messages (a quit) just before:
    // they wait unread in the stream, and closing now would throw them away.
    // The read goes on until it meets the end (a read held back by a full
    // backlog goes on once the caller has fetched). Any other failure says
    // nothing of what is left to read.
    if (State.load(std::memory_order_acquire) != kStateConnected || !PeerWentAway(status)) {
        return false;
    }
    if (DeferredStatus == 0) {
        DeferredStatus = status;
        DeferredSystemError = platform::LastSystemError(KindOf(TransportKind));
    }
    return true;
}

void CClient::ClearSendQueue() {
    MessageRecord* record = nullptr;
    {
        std::lock_guard<std::mutex> queueLock(SendQueueLock);
        record = SendQueueHead;
        SendQueueHead = nullptr;
        SendQueueTail = nullptr;
        SendBacklog.store(0, std::memory_order_release);
    }
    while (record != nullptr) {
        MessageRecord* next = record->next;
        FreeMessageRecord(record);
        record = next;
    }
}

bool CClient::Release() {
    if (RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        FreeResources();
        delete this;
        return true;
    }
    return false;
}

void CClient::FreeResources() {
    ClearSendQueue();
    std::free(ReceiveBuffer);
    ReceiveBuffer = nullptr;
    if (Slot != nullptr) {
        std::free(Slot->data);
        delete Slot;
        Slot = nullptr;
    }
    DataEnd = nullptr;
    ReadPos = nullptr;
    // No operation is outstanding any more: the last write's records can go.
    RecycleSendRecords(WriteRecords);
    WriteRecords = nullptr;
    MessageRecord* spares = nullptr;
    {
        std::lock_guard<std::mutex> queueLock(SendQueueLock);
        spares = SpareRecords;
        SpareRecords = nullptr;
        SpareCount = 0;
    }
    DeleteRecords(spares);
}

void CClient::AddReceivedBacklog(std::uint32_t messageBytes) {
    ReceivedBacklog.fetch_add(BacklogBytes(messageBytes));
}

void CClient::TakeReceivedBacklog(std::uint32_t messageBytes) {
    // Paired with the completion that pauses (see OnReadCompleted): of the two,
    // exactly one sees the other and posts the read.
    const std::uint64_t left =
        ReceivedBacklog.fetch_sub(BacklogBytes(messageBytes)) - BacklogBytes(messageBytes);
    if (left <= kReceiveBacklogLimit && ReadPaused.exchange(false)) {
        PostRead();
    }
}

void CClient::MarkConnected() {
    // The teardown resets a closed transport too: without a handle it stays Closed.
    if (Handle == platform::kNoStream) {
        return;
    }
    if (DisableNagle && TransportKind == kTransportSocket) {
        platform::SetNoDelay(Handle);
    }
    State.store(kStateConnected, std::memory_order_release);
}
