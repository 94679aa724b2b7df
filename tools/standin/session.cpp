/*
 * Serves one client connection. Run is the reader thread. It feeds received bytes to the framer
 * and checks each whole message against the protocol: size, version, send-id sequence, order,
 * known ids, layout and text fields. It logs the message with any violations, then applies
 * complete messages, which builds up the client's data definitions, requests, input mappings and
 * subscriptions. Every send goes through a queue of write jobs drained by a separate writer
 * thread, so commands and the ticker never block on the connection. stateMutex_ guards that queue
 * and all client state, and stateChanged_ wakes the writer, Finish's waits and a stalled reader.
 * Faults and floods put raw or malformed bytes on the same queue.
 */
#include "tools/standin/session.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace standin {

namespace {

// The period values a client sends. 0 stops a request and 1 gets one snapshot. 4, and also 2 and
// 3, which are accepted too, repeat every periodMs. Anything above 4 is refused.
constexpr std::uint32_t kPeriodNever = 0;
constexpr std::uint32_t kPeriodOnce = 1;
constexpr std::uint32_t kPeriodSecond = 4;
constexpr std::uint32_t kUserObject = 0;
// At most this many payload bytes are hex-dumped for a message that was not decoded. The full
// count then goes into dataBytes.
constexpr std::size_t kHexLimit = 256;
// The size field the huge fault uses: 2 MiB. The same number of bytes is sent.
constexpr std::size_t kHugeSize = std::size_t{2} * 1024 * 1024;

const char kStandInName[] = "Pitchwork stand-in";

// Two lowercase digits per byte with no separators: {0x0A, 0xFF} gives "0aff".
std::string Hex(const std::uint8_t* data, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

// Eight uppercase digits after 0x: 26 gives "0x0000001A".
std::string HexNumber(std::uint32_t value) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Folds only A to Z; every other byte must match exactly.
bool SameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

struct Violation {
    const char* kind;
    std::string detail;
};

} // namespace

const char* EndpointWord(platform::StreamEndpoint endpoint) {
    switch (endpoint) {
    case platform::StreamEndpoint::Pipe:
        return "pipe";
    case platform::StreamEndpoint::Tcp4:
        return "tcp4";
    case platform::StreamEndpoint::Tcp6:
        return "tcp6";
    }
    // "?" appears only for an endpoint value outside the three cases.
    return "?";
}

Session::Session(std::uint32_t id, std::unique_ptr<platform::StreamConnection> connection, std::string via,
                 Shared& shared)
    : id_(id), connection_(std::move(connection)), via_(std::move(via)), shared_(shared) {}

void Session::Run() {
    shared_.log.Write(JsonLine("connect").Add("conn", id_).Add("via", via_));
    shared_.tally.Connected();
    writer_ = std::thread([this] { WriteLoop(); });
    std::vector<std::uint8_t> chunk(65536);
    std::string reason;
    bool clientEnded = false;
    for (;;) {
        const long got = connection_->Read(chunk.data(), chunk.size());
        if (shared_.log.StampsTimes()) {
            readAt_ = MonotonicNanoseconds();
        }
        if (got <= 0) {
            std::lock_guard<std::mutex> lock(stateMutex_);
            clientEnded = !closedByStandIn_;
            reason = closedByStandIn_ ? "closed by the stand-in"
                     : got == 0       ? "closed by the client"
                                      : "failed";
            break;
        }
        WaitWhileStalled();
        framer_.Append(chunk.data(), static_cast<std::size_t>(got));
        std::vector<std::uint8_t> message;
        std::string problem;
        Framer::Result result;
        // One read can hold several messages or only part of one. Next hands them out one at a
        // time and keeps the rest for the next read.
        while ((result = framer_.Next(&message, &problem)) == Framer::Result::Message) {
            Handle(message);
        }
        // Once a size field makes framing impossible, no later byte can be trusted to start a
        // message, so the connection is dropped.
        if (result == Framer::Result::Broken) {
            shared_.log.Write(
                JsonLine("violation").Add("conn", id_).Add("kind", "size").Add("detail", problem));
            shared_.tally.Violation("size");
            {
                std::lock_guard<std::mutex> lock(stateMutex_);
                closedByStandIn_ = true;
            }
            connection_->Close(false);
            reason = "closed by the stand-in: the size field cannot be trusted";
            break;
        }
    }
    if (clientEnded && framer_.Pending() > 0) {
        std::uint32_t size = 0;
        std::string detail =
            "the connection ended " + std::to_string(framer_.Pending()) + " bytes into a message";
        if (framer_.PendingSize(&size)) {
            detail += " whose size field says " + std::to_string(size);
        }
        shared_.log.Write(
            JsonLine("violation").Add("conn", id_).Add("kind", "truncated").Add("detail", detail));
        shared_.tally.Violation("truncated");
    }
    shared_.log.Write(JsonLine("disconnect").Add("conn", id_).Add("reason", reason));
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // requests_ is cleared so that the ticker sees no due time for an ended session.
        ended_ = true;
        requests_.clear();
    }
    stateChanged_.notify_all();
    connection_->Close(false); // ends a write that waits for a client that is gone
    // The writer finishes any queued jobs before it returns, and their writes fail quickly on the
    // closed connection.
    writer_.join();
    shared_.tally.Disconnected();
}

// writing_ marks a job in progress, so WaitWritten counts a message as written only after its
// write has returned, not when it left the queue.
void Session::WriteLoop() {
    for (;;) {
        WriteJob job;
        {
            std::unique_lock<std::mutex> lock(stateMutex_);
            stateChanged_.wait(lock, [&] { return !jobs_.empty() || ended_; });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            writing_ = true;
        }
        switch (job.kind) {
        case WriteJob::Kind::Bytes:
            WriteBytes(job.bytes, job.split);
            break;
        case WriteJob::Kind::CloseOrderly:
        case WriteJob::Kind::CloseAbortive:
            // The abortive form is the one the reset fault queues.
            connection_->Close(job.kind == WriteJob::Kind::CloseAbortive);
            break;
        }
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            writing_ = false;
        }
        stateChanged_.notify_all();
    }
}

// The caller holds stateMutex_.
void Session::QueueLocked(WriteJob job) {
    jobs_.push_back(std::move(job));
    stateChanged_.notify_all();
}

bool Session::Ended() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return ended_;
}

// True if the reader ended before the deadline.
bool Session::WaitEnded(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    return stateChanged_.wait_until(lock, deadline, [&] { return ended_; });
}

// Satisfied when the queue is empty and no write is running, or when the session has ended.
bool Session::WaitWritten(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    return stateChanged_.wait_until(lock, deadline, [&] { return ended_ || (jobs_.empty() && !writing_); });
}

void Session::WaitWhileStalled() {
    std::unique_lock<std::mutex> lock(stateMutex_);
    stateChanged_.wait(lock, [&] { return !stalled_ || closedByStandIn_; });
}

// Logs one "in" line per framed message, then its violations, then any send-id skip, and only then
// applies the message. A reply's "out" line therefore always comes after its request's "in" line.
// seq counts every framed message from 1, malformed ones included.
void Session::Handle(const std::vector<std::uint8_t>& message) {
    const std::uint8_t* bytes = message.data();
    const std::size_t size = message.size();
    const std::uint64_t seq = ++received_;
    std::vector<Violation> violations;
    JsonLine in("in");
    in.Add("conn", id_).Add("seq", seq);

    // Under 16 bytes no header field can be read, so only the raw bytes are logged.
    if (size < kHeaderSize) {
        in.Add("name", "short").Add("dwSize", static_cast<std::uint64_t>(size)).Add("data", Hex(bytes, size));
        shared_.log.WriteAt(in, readAt_);
        shared_.log.Write(
            JsonLine("violation")
                .Add("conn", id_)
                .Add("seq", seq)
                .Add("kind", "size")
                .Add("detail", "size field " + std::to_string(size) + " is below the 16-byte header"));
        shared_.tally.Violation("size");
        shared_.tally.Received("short");
        return;
    }

    const std::uint32_t version = GetU32(bytes + 4);
    const std::uint32_t id = GetU32(bytes + 8);
    const std::uint32_t sendId = GetU32(bytes + 12);
    const MessageLayout* layout = FindLayout(id);
    const std::string name = layout != nullptr ? layout->name : "unknown";
    in.Add("name", name)
        .Add("dwSize", static_cast<std::uint64_t>(size))
        .Add("dwVersion", version)
        .Add("dwID", id)
        .Add("dwSendID", sendId);

    if (version != kProtocolVersion) {
        violations.push_back({"version", "dwVersion " + std::to_string(version) + ", not 5"});
    }

    // Numbers run 1, 2, 3, ... and wrap from 0xFFFFFFFF to 1; a number used up by
    // a released buffer shows as a skip, anything else out of line breaks the rule.
    std::uint64_t skipped = 0;
    // The unsigned difference copes with wrap-around. Expected 5 and got 8 gives ahead 3 and
    // skipped 3 (ids 5, 6 and 7). Expected 0xFFFFFFFE and got 2 gives ahead 4, minus 1 because 0
    // is never used, so 3 skipped. Got 3 when 5 was expected gives ahead 0xFFFFFFFE, which is not
    // below 0x80000000, so it is a violation.
    const std::uint32_t ahead = sendId - expectedSendId_;
    if (sendId != expectedSendId_) {
        if (sendId != 0 && ahead < 0x80000000u) {
            skipped = ahead - (sendId < expectedSendId_ ? 1 : 0);
        } else {
            violations.push_back({"send-id", "dwSendID " + std::to_string(sendId) + ", expected " +
                                                 std::to_string(expectedSendId_)});
        }
    }
    // After 0xFFFFFFFF the next expected id is 1. The expectation follows the id actually
    // received, even after a violation, so one bad id is not reported again on every later
    // message.
    expectedSendId_ = sendId + 1 == 0 ? 1 : sendId + 1;

    if (seq == 1 && id != kIdOpen) {
        violations.push_back({"order", "the first message is " + name + ", not Open"});
    } else if (seq > 1 && id == kIdOpen) {
        violations.push_back({"order", "Open again as message " + std::to_string(seq)});
    }

    bool complete = false;
    if (layout == nullptr) {
        violations.push_back({"unknown-id", "dwID " + HexNumber(id) + " is no request a client sends"});
    } else {
        // A known id whose size does not match its layout is neither decoded nor applied; only its
        // payload is dumped.
        const std::uint64_t expected = ExpectedSize(*layout, bytes, size);
        if (expected != size) {
            violations.push_back({"length", "dwSize " + std::to_string(size) + ", the layout of " + name +
                                                " needs " + std::to_string(expected)});
        } else {
            complete = true;
        }
    }

    if (complete) {
        for (const auto& field : layout->fields) {
            const std::uint8_t* at = bytes + field.offset;
            switch (field.kind) {
            case FieldKind::U32:
                in.Add(field.name, GetU32(at));
                break;
            case FieldKind::F32:
                in.Add(field.name, GetF32(at));
                break;
            case FieldKind::Text:
                // The logged text stops at the terminator. The check then tells a missing
                // terminator apart from nonzero bytes after it.
                in.Add(field.name, TextValue(at, kTextSize));
                if (!TextIsClean(at, kTextSize)) {
                    const bool terminated = TextValue(at, kTextSize).size() < kTextSize;
                    violations.push_back(
                        {"text", std::string(field.name) +
                                     (terminated ? " has bytes other than 0 after its terminator"
                                                 : " is not NUL-terminated")});
                }
                break;
            }
        }
        if (id == kIdOpen) {
            for (const auto& fixed : kOpenFixedFields) {
                const std::uint32_t value = GetU32(bytes + fixed.offset);
                if (value != fixed.value) {
                    violations.push_back({"field", std::string(fixed.name) + " is " + HexNumber(value) +
                                                       ", not " + HexNumber(fixed.value)});
                }
            }
        }
        // Decoding uses this session's definitions. When that fails, the payload after the
        // set-data header is dumped instead of the values.
        if (id == kIdSetDataOnSimObject) {
            std::vector<double> values;
            std::string why;
            if (DecodeSetData(bytes, size, &values, &why)) {
                in.Add("values", values);
            } else {
                in.Add("data", Hex(bytes + kSetDataHeaderSize, size - kSetDataHeaderSize));
            }
        }
    } else {
        // This branch is also taken for unknown ids.
        const std::size_t payload = size - kHeaderSize;
        in.Add("data", Hex(bytes + kHeaderSize, std::min(payload, kHexLimit)));
        if (payload > kHexLimit) {
            in.Add("dataBytes", static_cast<std::uint64_t>(payload));
        }
    }

    shared_.log.WriteAt(in, readAt_);
    for (const auto& violation : violations) {
        shared_.log.Write(JsonLine("violation")
                              .Add("conn", id_)
                              .Add("seq", seq)
                              .Add("kind", violation.kind)
                              .Add("detail", violation.detail));
        shared_.tally.Violation(violation.kind);
    }
    if (skipped > 0) {
        shared_.log.Write(JsonLine("skip")
                              .Add("conn", id_)
                              .Add("seq", seq)
                              .Add("dwSendID", sendId)
                              .Add("skipped", skipped));
        shared_.tally.Skipped(skipped);
    }
    // Applied whenever the size matched the layout, even if version, send-id, order or field
    // violations were reported.
    if (complete) {
        Apply(id, bytes, size, seq);
    }
    shared_.tally.Received(name);
}

// Reads the define id, unit count and unit size at offsets 16, 28 and 32. Every datum of the
// definition must have a known size, and the sizes must add up to unitSize: two 8-byte datums need
// a unit size of 16. Values are read unit by unit and datum by datum. Datums that are not numbers
// are skipped, but their bytes are still stepped over. Reading stops after count units or at the
// end of the message.
bool Session::DecodeSetData(const std::uint8_t* message, std::size_t size, std::vector<double>* values,
                            std::string* why) {
    const std::uint32_t defineId = GetU32(message + 16);
    const std::uint32_t count = GetU32(message + 28);
    const std::uint32_t unitSize = GetU32(message + 32);
    std::lock_guard<std::mutex> lock(stateMutex_);
    const auto definition = definitions_.find(defineId);
    if (definition == definitions_.end()) {
        *why = "definition " + std::to_string(defineId) + " was not declared";
        return false;
    }
    std::uint64_t packed = 0;
    for (const auto& datum : definition->second) {
        if (DatumTypeSize(datum.type) == 0) {
            *why =
                "definition " + std::to_string(defineId) + " holds a datum type the stand-in does not know";
            return false;
        }
        packed += DatumTypeSize(datum.type);
    }
    if (unitSize != packed) {
        *why = "unit size " + std::to_string(unitSize) + " differs from the " + std::to_string(packed) +
               " bytes of definition " + std::to_string(defineId);
        return false;
    }
    const std::uint8_t* at = message + kSetDataHeaderSize;
    for (std::uint32_t unit = 0; unit < count && at < message + size; ++unit) {
        for (const auto& datum : definition->second) {
            if (DatumTypeIsNumber(datum.type)) {
                values->push_back(DecodeDatum(datum.type, at));
            }
            at += DatumTypeSize(datum.type);
        }
    }
    return true;
}

void Session::Apply(std::uint32_t id, const std::uint8_t* message, std::size_t size, std::uint64_t seq) {
    // first is the word right after the header. Each case files its state under it: a group,
    // definition, request or event id.
    const std::uint32_t first = GetU32(message + 16);
    switch (id) {
    case kIdOpen: {
        if (shared_.options.closeOnOpen) {
            shared_.log.Write(
                JsonLine("fault").Add("conn", id_).Add("kind", "close-on-open").Add("seq", seq));
            // Hangs up instead of replying, and the client is told nothing.
            Close(false);
            break;
        }
        auto bytes = BuildOpenReply(kStandInName, shared_.options.openKey);
        JsonLine entry = OutEntry("OpenReply", bytes);
        entry.Add("szApplicationName", kStandInName).Add("inProcessKey", shared_.options.openKey);
        Send({std::move(bytes), std::move(entry)});
        break;
    }
    case kIdAddClientEventToNotificationGroup: {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Files the client event at offset 20 under the group in first. Adding the same event
        // again moves it to the new group.
        eventGroups_[GetU32(message + 20)] = first;
        break;
    }
    case kIdAddToDataDefinition: {
        Datum datum;
        datum.name = TextValue(message + 20, kTextSize);
        datum.units = TextValue(message + 276, kTextSize);
        datum.type = GetU32(message + 532);
        // Unknown datums and unknown types are still stored, so the definition keeps the layout
        // the client declared. An unknown datum reads as 0 in snapshots.
        datum.simulated = FindQuantityByDatum(datum.name, &datum.quantity);
        datum.unit = ParseUnit(datum.units);
        if (!datum.simulated) {
            Note("datum '" + datum.name + "' is not simulated: it reads as 0 and writes to it are ignored",
                 seq);
        } else if (!UnitFits(datum.quantity, datum.unit)) {
            Note("units '" + datum.units + "' do not fit '" + datum.name +
                     "': its values go as they are kept",
                 seq);
        }
        if (DatumTypeSize(datum.type) == 0) {
            Note("datum type " + std::to_string(datum.type) + " is not known: definition " +
                     std::to_string(first) + " cannot be sent or written",
                 seq);
        }
        std::lock_guard<std::mutex> lock(stateMutex_);
        definitions_[first].push_back(datum);
        break;
    }
    case kIdRequestDataOnSimObject: {
        const std::uint32_t defineId = GetU32(message + 20);
        const std::uint32_t objectId = GetU32(message + 24);
        const std::uint32_t period = GetU32(message + 28);
        std::string refusal;
        std::vector<Outgoing> now;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            // A new request with the same id replaces the old one. A refused request or one with
            // period 0 leaves it removed, which is how a client stops its data.
            requests_.erase(first);
            if (period > kPeriodSecond) {
                refusal = "period " + std::to_string(period) + " is not known";
            } else if (objectId != kUserObject) {
                refusal = "only the user aircraft (object 0) is simulated";
            } else if (definitions_.count(defineId) == 0) {
                refusal = "definition " + std::to_string(defineId) + " was not declared";
            } else if (period != kPeriodNever) {
                // The first snapshot goes out at once. A repeating request is next due periodMs
                // later, 1000 ms by default.
                DataRequest request{first, defineId, objectId, Clock::now()};
                now.push_back(SnapshotLocked(request));
                if (period != kPeriodOnce) {
                    request.nextDue += std::chrono::milliseconds(shared_.options.periodMs);
                    requests_[first] = request;
                }
            }
        }
        if (!refusal.empty()) {
            Note(refusal + ": no data is sent", seq);
        }
        for (auto& outgoing : now) {
            // Sent after the lock is released, because Send takes stateMutex_ itself.
            Send(outgoing);
        }
        // Wakes the ticker so it rescans the due times.
        if (shared_.dataRequested) {
            shared_.dataRequested();
        }
        break;
    }
    case kIdSetDataOnSimObject: {
        std::vector<double> values;
        std::string why;
        if (!DecodeSetData(message, size, &values, &why)) {
            Note(why + ": nothing written", seq);
            break;
        }
        if (GetU32(message + 20) != kUserObject) {
            Note("only the user aircraft (object 0) is simulated: nothing written", seq);
            break;
        }
        std::vector<Datum> datums;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            // A copy, so that writing to the aircraft happens without holding stateMutex_.
            datums = definitions_[first];
        }
        std::size_t index = 0;
        const std::uint32_t count = GetU32(message + 28);
        for (std::uint32_t unit = 0; unit < count; ++unit) {
            for (const auto& datum : datums) {
                if (!DatumTypeIsNumber(datum.type)) {
                    continue;
                }
                // values holds one entry per number datum per unit, in the same order
                // DecodeSetData read them.
                const double value = values[index++];
                if (!datum.simulated) {
                    continue;
                }
                if (!IsWritableByClient(datum.quantity)) {
                    Note("'" + datum.name + "' cannot be written by a client", seq);
                    continue;
                }
                // With units that do not fit, the value is taken as already in the native unit and
                // stored as it is.
                const Unit from =
                    UnitFits(datum.quantity, datum.unit) ? datum.unit : NativeUnit(datum.quantity);
                shared_.aircraft.Set(datum.quantity, ConvertUnit(value, from, NativeUnit(datum.quantity)));
            }
        }
        break;
    }
    case kIdMapInputEventToClientEvent: {
        std::lock_guard<std::mutex> lock(stateMutex_);
        inputs_.push_back({first, TextValue(message + 20, kTextSize), GetU32(message + 276),
                           GetU32(message + 280), GetU32(message + 284), GetU32(message + 288)});
        break;
    }
    case kIdSetInputGroupState: {
        std::lock_guard<std::mutex> lock(stateMutex_);
        inputGroupStates_[first] = GetU32(message + 20);
        break;
    }
    case kIdSubscribeToSystemEvent: {
        std::lock_guard<std::mutex> lock(stateMutex_);
        subscriptions_[first] = TextValue(message + 20, kTextSize);
        break;
    }
    default: // the priorities and the simulator event names change nothing here
        break;
    }
}

// The header fields are read back from the built bytes, so the log shows what was actually sent.
JsonLine Session::OutEntry(const char* name, const std::vector<std::uint8_t>& bytes) const {
    JsonLine entry("out");
    entry.Add("conn", id_).Add("name", name);
    if (!bytes.empty()) {
        entry.Add("dwSize", GetU32(bytes.data()))
            .Add("dwVersion", GetU32(bytes.data() + 4))
            .Add("dwID", GetU32(bytes.data() + 8));
    }
    return entry;
}

// The caller holds stateMutex_. Each datum is encoded from the aircraft's value converted to the
// client's unit, or 0 when it is not simulated. The logged values are decoded back from those
// bytes, so they show what the wire carries after any narrowing to the datum type.
Session::Outgoing Session::SnapshotLocked(const DataRequest& request) {
    const auto& datums = definitions_[request.defineId];
    std::vector<std::uint8_t> data;
    std::vector<double> values;
    for (const auto& datum : datums) {
        double value = 0.0;
        if (datum.simulated) {
            const Unit to = UnitFits(datum.quantity, datum.unit) ? datum.unit : NativeUnit(datum.quantity);
            value = ConvertUnit(shared_.aircraft.Get(datum.quantity), NativeUnit(datum.quantity), to);
        }
        const std::size_t at = data.size();
        data.resize(at + DatumTypeSize(datum.type));
        EncodeDatum(datum.type, value, data.data() + at);
        if (DatumTypeIsNumber(datum.type)) {
            values.push_back(DecodeDatum(datum.type, data.data() + at));
        }
    }
    auto bytes = BuildSimObjectData(request.requestId, request.objectId, request.defineId,
                                    static_cast<std::uint32_t>(datums.size()), data);
    JsonLine entry = OutEntry("SimObjectData", bytes);
    entry.Add("dwRequestID", request.requestId)
        .Add("dwObjectID", request.objectId)
        .Add("dwDefineID", request.defineId)
        .Add("dwDefineCount", static_cast<std::uint32_t>(datums.size()))
        .Add("values", values);
    return {std::move(bytes), std::move(entry)};
}

Session::Outgoing Session::EventMessage(std::uint32_t groupId, std::uint32_t eventId, std::uint32_t data) {
    auto bytes = BuildEvent(groupId, eventId, data);
    JsonLine entry = OutEntry("Event", bytes);
    entry.Add("uGroupID", groupId).Add("uEventID", eventId).Add("dwData", data);
    return {std::move(bytes), std::move(entry)};
}

// Returns false without queuing when the session has ended, is closing or has sent its quit. While
// stalled, the message is dropped and logged in a note, not kept for later. The current split_
// setting travels with the job.
bool Session::Send(const Outgoing& outgoing) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Nothing follows the quit message: the simulator has ended.
    if (ended_ || closedByStandIn_ || quitSent_) {
        return false;
    }
    if (stalled_) {
        shared_.log.Write(JsonLine("note")
                              .Add("conn", id_)
                              .Add("text", "stalled: not sent")
                              .AddRaw("message", outgoing.entry.Text()));
        return false;
    }
    // Logged in the order of the wire and before the write, so whoever received
    // the message finds it in the log.
    shared_.log.Write(outgoing.entry);
    shared_.tally.Sent();
    QueueLocked({WriteJob::Kind::Bytes, outgoing.bytes, split_});
    return true;
}

// Split sends one byte per write, 1 ms apart, so an n-byte message takes about n−1 ms.
bool Session::WriteBytes(const std::vector<std::uint8_t>& bytes, bool split) {
    if (!split) {
        return connection_->Write(bytes.data(), bytes.size());
    }
    // A pause between the bytes lets each arrive on its own, as a slow network would deliver them.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!connection_->Write(&bytes[i], 1)) {
            return false;
        }
    }
    return true;
}

void Session::Note(const std::string& text, std::uint64_t seq) {
    JsonLine note("note");
    note.Add("conn", id_);
    // seq 0 means no client message caused the note.
    if (seq != 0) {
        note.Add("seq", seq);
    }
    shared_.log.Write(note.Add("text", text));
}

// Sends one event per subscription whose name matches case-insensitively, using that
// subscription's event id with group kUnused. Returns true if any subscription matched.
bool Session::RaiseSystemEvent(const std::string& name) {
    std::vector<Outgoing> events;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        for (const auto& [eventId, subscribed] : subscriptions_) {
            if (SameNoCase(subscribed, name)) {
                events.push_back(EventMessage(kUnused, eventId, 0));
            }
        }
    }
    if (events.empty()) {
        Note("no subscription to the system event '" + name + "'");
    }
    for (auto& event : events) {
        Send(event);
    }
    return !events.empty();
}

// An empty input presses every mapping. Each mapping whose input group is not switched off sends
// its down event, and also its up event when one is mapped. An event added to a notification group
// goes out with that group; otherwise it goes out with the input group.
bool Session::PressKey(const std::string& input) {
    std::vector<Outgoing> events;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        auto groupOf = [&](std::uint32_t eventId, std::uint32_t inputGroup) {
            const auto found = eventGroups_.find(eventId);
            return found != eventGroups_.end() ? found->second : inputGroup;
        };
        for (const auto& mapping : inputs_) {
            if (!input.empty() && !SameNoCase(input, mapping.definition)) {
                continue;
            }
            const auto state = inputGroupStates_.find(mapping.groupId);
            if (state != inputGroupStates_.end() && state->second == 0) {
                continue; // the client switched this input group off
            }
            events.push_back(EventMessage(groupOf(mapping.downEventId, mapping.groupId), mapping.downEventId,
                                          mapping.downValue));
            if (mapping.upEventId != kUnused) {
                events.push_back(EventMessage(groupOf(mapping.upEventId, mapping.groupId), mapping.upEventId,
                                              mapping.upValue));
            }
        }
    }
    if (events.empty()) {
        Note(input.empty()
                 ? "no input is mapped to a client event (or its group is off)"
                 : "the input '" + input + "' is not mapped to a client event (or its group is off)");
    }
    for (auto& event : events) {
        Send(event);
    }
    return !events.empty();
}

// The command's numbers are the event id, optional data and an optional group. Without a group,
// the event's notification group is used, or kUnused if it has none.
void Session::SendEvent(const Command& command) {
    const std::uint32_t eventId = command.numbers[0];
    const std::uint32_t data = command.numberCount > 1 ? command.numbers[1] : 0;
    std::uint32_t group = kUnused;
    if (command.numberCount > 2) {
        group = command.numbers[2];
    } else {
        std::lock_guard<std::mutex> lock(stateMutex_);
        const auto found = eventGroups_.find(eventId);
        if (found != eventGroups_.end()) {
            group = found->second;
        }
    }
    Send(EventMessage(group, eventId, data));
}

// With all, every request is sent and no due time moves. Otherwise only due requests are sent, and
// each moves one period on. One more than a period behind restarts from now, so missed periods are
// not sent in a burst. With a period of 1000, due 0 and now 2500, the next due time 1000 is not
// after now, so it becomes 3500.
void Session::SendSnapshots(Clock::time_point now, bool all) {
    std::vector<Outgoing> snapshots;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        const auto period = std::chrono::milliseconds(shared_.options.periodMs);
        for (auto& [requestId, request] : requests_) {
            if (!all && request.nextDue > now) {
                continue;
            }
            // While stalled the periods run on, but nothing is sent and nothing piles up.
            if (!stalled_) {
                snapshots.push_back(SnapshotLocked(request));
            }
            if (!all) {
                request.nextDue += period;
                if (request.nextDue <= now) {
                    request.nextDue = now + period;
                }
            }
        }
    }
    for (auto& snapshot : snapshots) {
        Send(snapshot);
    }
}

// time_point::max when the session has no periodic request, which lets the ticker wait with no
// deadline.
Clock::time_point Session::NextDue() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto next = Clock::time_point::max();
    for (const auto& entry : requests_) {
        next = std::min(next, entry.second.nextDue);
    }
    return next;
}

// Ignores stall and split, so the quit goes out once and as a single write.
void Session::SendQuit() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (ended_ || closedByStandIn_ || quitSent_) {
        return;
    }
    quitSent_ = true;
    auto bytes = BuildQuit();
    shared_.log.Write(OutEntry("Quit", bytes));
    shared_.tally.Sent();
    QueueLocked({WriteJob::Kind::Bytes, std::move(bytes), false});
}

// With afterPending, the close is queued behind the jobs already waiting. Otherwise the connection
// is closed at once.
void Session::Close(bool afterPending) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (ended_ || closedByStandIn_) {
            return;
        }
        closedByStandIn_ = true;
        if (afterPending) {
            QueueLocked({WriteJob::Kind::CloseOrderly, {}, false});
            return;
        }
    }
    // Wakes a reader held in WaitWhileStalled, which also gives up once closedByStandIn_ is set.
    stateChanged_.notify_all();
    connection_->Close(false);
}

void Session::Fault(const Command& command) {
    JsonLine entry("fault");
    entry.Add("conn", id_);
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (ended_ || closedByStandIn_) {
        return;
    }
    switch (command.fault) {
    case FaultKind::Split:
    case FaultKind::Unsplit:
        split_ = command.fault == FaultKind::Split;
        shared_.log.Write(entry.Add("kind", split_ ? "split" : "unsplit"));
        break;
    case FaultKind::Stall:
        stalled_ = true;
        shared_.log.Write(entry.Add("kind", "stall"));
        break;
    case FaultKind::Oversize:
    case FaultKind::Undersize:
    case FaultKind::Size:
    case FaultKind::Header:
    case FaultKind::Huge: {
        // Oversize, Undersize and Size take the size field from the command, and Huge uses
        // kHugeSize. The length is 12 for Undersize, 16 for Header and the size field otherwise,
        // so Size 40 sends 40 bytes.
        const std::uint32_t sizeField = command.fault == FaultKind::Huge ? kHugeSize : command.numbers[0];
        // A size field below 4 still comes with 8 more bytes, so the reader has something to misread.
        const std::size_t length = command.fault == FaultKind::Undersize ? 12
                                   : command.fault == FaultKind::Header  ? kHeaderSize
                                                                         : sizeField;
        const char* kind = command.fault == FaultKind::Oversize    ? "oversize"
                           : command.fault == FaultKind::Undersize ? "undersize"
                           : command.fault == FaultKind::Size      ? "size"
                           : command.fault == FaultKind::Header    ? "header"
                                                                   : "huge";
        shared_.log.Write(entry.Add("kind", kind)
                              .Add("dwSize", sizeField)
                              .Add("bytes", static_cast<std::uint64_t>(length)));
        QueueLocked({WriteJob::Kind::Bytes, BuildRawSized(sizeField, length), false});
        break;
    }
    case FaultKind::Cut: {
        // The event is cut to this many bytes and followed by an orderly close, so the client sees
        // part of a message and then the end of the stream.
        const std::size_t cut = command.numbers[0];
        auto bytes = BuildEvent(kUnused, kUnused, 0);
        bytes.resize(cut);
        shared_.log.Write(
            entry.Add("kind", "cut").Add("dwSize", kEventSize).Add("bytes", static_cast<std::uint64_t>(cut)));
        QueueLocked({WriteJob::Kind::Bytes, std::move(bytes), false});
        QueueLocked({WriteJob::Kind::CloseOrderly, {}, false});
        closedByStandIn_ = true;
        break;
    }
    case FaultKind::Reset: {
        entry.Add("kind", "reset").Add("endpoint", EndpointWord(connection_->Endpoint()));
        if (connection_->Endpoint() == platform::StreamEndpoint::Pipe) {
            entry.Add("note", "a pipe has no reset: it is closed");
        }
        shared_.log.Write(entry);
        QueueLocked({WriteJob::Kind::CloseAbortive, {}, false});
        closedByStandIn_ = true;
        break;
    }
    }
}

void Session::Flood(std::uint32_t count) {
    // Built before the lock is taken, so the session's state is not held while the events are
    // assembled. Each event carries its index as data (0, 1, 2, ...), so a receiver can count them
    // and spot gaps.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t{count} * kEventSize);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto event = BuildEvent(kUnused, kUnused, i);
        bytes.insert(bytes.end(), event.begin(), event.end());
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (ended_ || closedByStandIn_) {
        return;
    }
    // One log line and one write for the lot: a line per message would cost more than the flood.
    shared_.log.Write(JsonLine("fault")
                          .Add("conn", id_)
                          .Add("kind", "flood")
                          .Add("count", count)
                          .Add("bytes", static_cast<std::uint64_t>(bytes.size())));
    QueueLocked({WriteJob::Kind::Bytes, std::move(bytes), false});
}

// Wakes the reader out of WaitWhileStalled and wakes the ticker so periodic sends start again.
// Messages dropped during the stall are not resent.
void Session::Resume() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!stalled_) {
            return;
        }
        stalled_ = false;
    }
    shared_.log.Write(JsonLine("fault").Add("conn", id_).Add("kind", "resume"));
    stateChanged_.notify_all();
    if (shared_.dataRequested) {
        shared_.dataRequested();
    }
}

} // namespace standin
