/*
 * Stores the device's registers as byte arrays and finds them by address. ReadBytes and Write are
 * the paths that call event sinks, and the typed accessors convert to and from big-endian bytes on
 * top of them; Peek and Poke reach the same bytes without any sink. RegisterMap keeps its
 * registers sorted and free of overlaps, which the binary search in Find depends on. Each register
 * guards its bytes and sink list with its own mutex, released before sinks run, while MapLock is a
 * separate lock that callers take across several accesses.
 */
#include "RegisterMap.h"
#include "TqSinkCall.h"

#include <cxxabi.h>
#include <algorithm>
#include <chrono>
#include <cstring>

namespace kelo::vd {

namespace {

// Registers whose sinks are running on this thread: a nested access of one of them skips its
// sinks, so that a PreRead that refreshes the value by writing it does not recurse.
thread_local std::vector<const Register *> tActive;

// Marks a register as active for the scope, also when the access returns early. Because the list
// is per thread, accesses from other threads still run the sinks.
struct ActiveGuard
{
    explicit ActiveGuard(const Register *aRegister) : mRegister(aRegister)
    {
        tActive.push_back(aRegister);
    }
    ~ActiveGuard()
    {
        auto it = std::find(tActive.rbegin(), tActive.rend(), mRegister);
        // A reverse iterator's base() points one element further on, so next(it).base() is the
        // element that was found.
        if (it != tActive.rend())
            tActive.erase(std::next(it).base());
    }
    const Register *mRegister;
};

bool IsActive(const Register *aRegister)
{
    return std::find(tActive.begin(), tActive.end(), aRegister) != tActive.end();
}

// Calls a sink, turning any exception (a failed callback) into a failure result.
template <typename F>
TqResult CallChecked(F &&aCall)
{
    // The error result is prepared beforehand and stands in for the sink's own answer when the
    // call fails.
    return TqCallSinkOr(TqResult(TQ_GENERIC_ERROR, TqString("register event sink failed")),
                        std::forward<F>(aCall));
}

template <typename F>
void CallIgnoring(F &&aCall)
{
    TqCallSink(std::forward<F>(aCall));
}

}  // namespace

// The data starts as zeros and keeps this size; the bounds checks against mLength rely on that.
Register::Register(const std::string &aName, uint32_t aAddress, uint32_t aLength,
                   TqGenAccessMode aMode, bool aByteArray, void *aContext)
    : mName(aName.c_str()), mAddress(aAddress), mLength(aLength), mMode(aMode),
      mByteArray(aByteArray), mContext(aContext), mData(aLength, 0)
{
}

bool Register::IsWritable() const
{
    // Modes other than these count as neither writable nor readable. ReadBytes and Write do not
    // look at the mode, so a caller that has to honour it must ask first.
    return mMode == TqGenAccessModeReadWrite || mMode == TqGenAccessModeWriteOnly;
}

bool Register::IsReadable() const
{
    return mMode == TqGenAccessModeReadWrite || mMode == TqGenAccessModeReadOnly;
}

std::vector<Held<ITqRegisterEventSink>> Register::Sinks() const
{
    // Returns a copy so that callbacks run without mMutex and may add or remove sinks. Gone()
    // takes the holds registry's lock while mMutex is held; code running under that lock must
    // therefore not take mMutex.
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Held<ITqRegisterEventSink>> live;
    for (const auto &s : mSinks)
        if (!s.Gone())
            live.push_back(s);
    return live;
}

TqResult Register::ReadBytes(uint8_t *aData, uint32_t aByteCount, uint32_t aOffset)
{
    if (aByteCount == 0)
        return TqResult(TQ_OK);
    // Testing the offset first keeps the subtraction from wrapping. With length 8, offset 6 and
    // count 4, only 2 bytes remain and the access is refused as a whole.
    if (aData == nullptr || aOffset > mLength || aByteCount > mLength - aOffset)
        return TqResult(TQ_INVALID_PARAMETER);
    if (IsActive(this))
    {
        Peek(aData, aByteCount, aOffset);
        return TqResult(TQ_OK);
    }
    ActiveGuard guard(this);
    std::vector<Held<ITqRegisterEventSink>> sinks = Sinks();
    // PreRead runs before the bytes are copied, so a sink can refresh the value first. The first
    // failure ends the read, with aData untouched and no PostRead.
    for (const auto &sink : sinks)
    {
        InCall in(sink.hold);   // a sink that stopped receiving meanwhile is skipped
        if (!in)
            continue;
        TqResult result = CallChecked([&] { return sink.ptr->PreRead(this); });
        if (!result.IsOK())
            return result;
    }
    Peek(aData, aByteCount, aOffset);
    for (const auto &sink : sinks)
        if (InCall in{sink.hold})
            CallIgnoring([&] { sink.ptr->PostRead(this); });
    return TqResult(TQ_OK);
}

TqResult Register::Write(const uint8_t *aData, uint32_t aByteCount, uint32_t aOffset)
{
    if (aByteCount == 0)
        return TqResult(TQ_OK);
    if (aData == nullptr || aOffset > mLength || aByteCount > mLength - aOffset)
        return TqResult(TQ_INVALID_PARAMETER);
    std::vector<uint8_t> old;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The new bytes are stored before PreWrite, so sinks see the proposed value in the
        // register. The copy is what a refusal restores.
        old = mData;
        std::memcpy(mData.data() + aOffset, aData, aByteCount);
    }
    if (IsActive(this))
        return TqResult(TQ_OK);
    ActiveGuard guard(this);
    std::vector<Held<ITqRegisterEventSink>> sinks = Sinks();
    for (const auto &sink : sinks)
    {
        InCall in(sink.hold);
        if (!in)
            continue;
        TqResult result = CallChecked([&] { return sink.ptr->PreWrite(this); });
        if (!result.IsOK())
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Restores the entire register, so bytes that a sink changed during PreWrite are
            // undone too. No PostWrite follows, even for sinks that had accepted.
            mData = old;
            return result;
        }
    }
    for (const auto &sink : sinks)
        if (InCall in{sink.hold})
            CallIgnoring([&] { sink.ptr->PostWrite(this); });
    return TqResult(TQ_OK);
}

TqResult Register::ReadInt(uint32_t &aValue, uint32_t aOffset)
{
    // The first byte is the most significant: 12 34 56 78 reads as 0x12345678. Fewer than 4 bytes
    // from the offset on is an error, and aValue then keeps its old value.
    uint8_t bytes[4] = {0, 0, 0, 0};
    TqResult result = ReadBytes(bytes, 4, aOffset);
    if (result.IsOK())
        aValue = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                 (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
    return result;
}

TqResult Register::Write(uint32_t aValue, uint32_t aOffset)
{
    uint8_t bytes[4] = {uint8_t(aValue >> 24), uint8_t(aValue >> 16), uint8_t(aValue >> 8),
                        uint8_t(aValue)};
    return Write(bytes, 4, aOffset);
}

TqResult Register::ReadString(TqString &aValue)
{
    // The extra zero byte ends the text even when it fills the whole register.
    std::vector<uint8_t> bytes(mLength + 1, 0);
    TqResult result = ReadBytes(bytes.data(), mLength, 0);
    if (result.IsOK())
        aValue = TqString(reinterpret_cast<const char *>(bytes.data()));
    return result;
}

TqResult Register::Write(const TqString &aValue)
{
    std::string text = aValue.ToUtf8();
    // The limit counts UTF-8 bytes, not characters. A text of exactly mLength bytes is accepted
    // and stored without a terminating zero.
    if (text.size() > mLength)
        return TqResult(TQ_INVALID_PARAMETER);
    // Writing the full length with zero padding removes the tail of a longer earlier text.
    std::vector<uint8_t> bytes(mLength, 0);
    std::memcpy(bytes.data(), text.data(), text.size());
    return Write(bytes.data(), mLength, 0);
}

namespace {
uint64_t LoadBE(const uint8_t *p, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}
void StoreBE(uint8_t *p, uint64_t v, unsigned n)
{
    // Puts the lowest byte last: 0x1234 with n = 4 becomes 00 00 12 34.
    for (unsigned i = 0; i < n; ++i)
        p[n - 1 - i] = uint8_t(v >> (8 * i));
}
}  // namespace

TqResult Register::ReadDouble(double &aValue)
{
    if (mLength < 4)
        return TqResult(TQ_INVALID_PARAMETER);
    uint8_t bytes[8];
    // The length picks the format: 8 bytes or more hold a double, 4 to 7 a float in the first 4.
    // WriteDouble must use the same limits.
    unsigned n = mLength >= 8 ? 8 : 4;
    TqResult result = ReadBytes(bytes, n, 0);
    if (!result.IsOK())
        return result;
    if (n == 8)
    {
        uint64_t bits = LoadBE(bytes, 8);
        std::memcpy(&aValue, &bits, 8);
    }
    else
    {
        uint32_t bits = uint32_t(LoadBE(bytes, 4));
        float f;
        std::memcpy(&f, &bits, 4);
        aValue = f;
    }
    return result;
}

TqResult Register::WriteDouble(double aValue)
{
    if (mLength < 4)
        return TqResult(TQ_INVALID_PARAMETER);
    uint8_t bytes[8];
    if (mLength >= 8)
    {
        uint64_t bits;
        std::memcpy(&bits, &aValue, 8);
        StoreBE(bytes, bits, 8);
        return Write(bytes, 8, 0);
    }
    // Narrowing to float loses precision: 1.0 is stored exactly as 3F 80 00 00, but 0.1 reads back
    // slightly different.
    float f = float(aValue);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    StoreBE(bytes, bits, 4);
    return Write(bytes, 4, 0);
}

TqResult Register::ReadFloat(float &aValue)
{
    double d = 0;
    TqResult result = ReadDouble(d);
    if (result.IsOK())
        aValue = float(d);
    return result;
}

TqResult Register::WriteFloat(float aValue)
{
    return WriteDouble(double(aValue));
}

TqResult Register::AddEventSink(ITqRegisterEventSink *aEventSink)
{
    if (aEventSink == nullptr)
        return TqResult(TQ_INVALID_PARAMETER);
    HoldPtr hold = MakeHold(HoldKind::RegisterSink, aEventSink);
    // A null hold must not be passed on, because InCall would take it for a sink that never goes
    // away.
    if (!hold)
        return TqResult(TQ_NOT_ENOUGH_MEMORY);
    return AddEventSink(aEventSink, std::move(hold));
}

TqResult Register::AddEventSink(ITqRegisterEventSink *aEventSink, HoldPtr aGuard)
{
    if (aEventSink == nullptr)
        return TqResult(TQ_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(mMutex);
    // Sinks that stopped receiving leave here (another object may now have the address).
    mSinks.erase(std::remove_if(mSinks.begin(), mSinks.end(),
                                [](const Held<ITqRegisterEventSink> &s) { return s.Gone(); }),
                 mSinks.end());
    // A sink can be registered once per register; a second attempt is an error, not a silent
    // success.
    if (std::find_if(mSinks.begin(), mSinks.end(),
                     [aEventSink](const Held<ITqRegisterEventSink> &s) { return s.ptr == aEventSink; }) !=
        mSinks.end())
        return TqResult(TQ_INVALID_PARAMETER);
    mSinks.push_back(Held<ITqRegisterEventSink>{aEventSink, std::move(aGuard)});
    return TqResult(TQ_OK);
}

TqResult Register::RemoveEventSink(ITqRegisterEventSink *aEventSink)
{
    if (aEventSink == nullptr)
        return TqResult(TQ_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(mMutex);
    // A sink that stopped receiving counts as not registered. An access already running works on
    // its own copy of the list and may still call a sink removed here; only StopReceiving waits
    // for such calls.
    auto it = std::find_if(mSinks.begin(), mSinks.end(), [aEventSink](const Held<ITqRegisterEventSink> &s) {
        return s.ptr == aEventSink && !s.Gone();
    });
    if (it == mSinks.end())
        return TqResult(TQ_INVALID_PARAMETER);
    mSinks.erase(it);
    return TqResult(TQ_OK);
}

void Register::Poke(const uint8_t *aData, uint32_t aByteCount, uint32_t aOffset)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (aOffset > mLength)
        return;
    // Bytes beyond the end are dropped silently, unlike in Write, which refuses them.
    uint32_t n = std::min(aByteCount, mLength - aOffset);
    std::memcpy(mData.data() + aOffset, aData, n);
}

void Register::Peek(uint8_t *aData, uint32_t aByteCount, uint32_t aOffset) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Clearing first means that bytes past the end of the register read as zero.
    std::memset(aData, 0, aByteCount);
    if (aOffset > mLength)
        return;
    uint32_t n = std::min(aByteCount, mLength - aOffset);
    std::memcpy(aData, mData.data() + aOffset, n);
}

uint32_t Register::PeekInt(uint32_t aOffset) const
{
    uint8_t b[4];
    // On a 2-byte register holding 12 34 this gives 0x12340000, since the missing low bytes are
    // zero.
    Peek(b, 4, aOffset);
    return uint32_t(LoadBE(b, 4));
}

void Register::PokeInt(uint32_t aValue, uint32_t aOffset)
{
    uint8_t b[4];
    StoreBE(b, aValue, 4);
    Poke(b, 4, aOffset);
}

std::vector<uint8_t> Register::Snapshot() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mData;
}

bool MapLock::Lock(int64_t aTimeoutMs)
{
    std::unique_lock<std::mutex> lock(mMutex);
    std::thread::id me = std::this_thread::get_id();
    // The owner may lock again without waiting. Each successful Lock needs its own Release, and
    // only the last one frees it.
    auto available = [&] { return mCount == 0 || mOwner == me; };
    // A negative timeout waits without limit; zero succeeds only if the lock is available at once.
    if (aTimeoutMs < 0)
        mFree.wait(lock, available);
    else if (!mFree.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), available))
        return false;
    mOwner = me;
    ++mCount;
    return true;
}

void MapLock::Release()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // A release by a thread that does not hold the lock is ignored.
    if (mCount == 0 || mOwner != std::this_thread::get_id())
        return;
    if (--mCount == 0)
    {
        mOwner = std::thread::id();
        mFree.notify_all();
    }
}

bool MapLock::HeldByMe()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCount > 0 && mOwner == std::this_thread::get_id();
}

RegisterMap::~RegisterMap() = default;

size_t RegisterMap::GetRegisterCount()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRegisters.size();
}

ITqRegister *RegisterMap::GetRegisterByIndex(size_t aIndex)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Indexes follow address order, so adding a register shifts those after it.
    return aIndex < mRegisters.size() ? mRegisters[aIndex] : nullptr;
}

ITqRegister *RegisterMap::GetRegisterByAddress(uint32_t aAddress)
{
    return Find(aAddress);
}

TqResult RegisterMap::Lock()
{
    if (!mLive)
        return TqResult(TQ_STATE_ERROR);
    mUserLock.Lock(-1);
    return TqResult(TQ_OK);
}

TqResult RegisterMap::Lock(uint32_t aTimeout)
{
    if (!mLive)
        return TqResult(TQ_STATE_ERROR);
    // The timeout is widened to 64 bits, so even 0xFFFFFFFF is a long finite wait and not the
    // negative value for no limit.
    return mUserLock.Lock(aTimeout) ? TqResult(TQ_OK) : TqResult(TQ_TIMEOUT);
}

void RegisterMap::Release()
{
    // Does not check mLive, so a lock taken earlier can still be given back after mLive turns
    // false.
    mUserLock.Release();
}

bool RegisterMap::Overlaps(uint32_t aAddress, uint32_t aLength)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Ends are exclusive and 64 bits wide: a register at 0xFFFFFFFC of length 4 ends at
    // 0x100000000, which would wrap to 0 in 32 bits. Neighbours such as 0x100 to 0x104 and one
    // starting at 0x104 do not overlap. Callers must not hold mMutex, which is locked here.
    uint64_t end = uint64_t(aAddress) + aLength;
    for (Register *r : mRegisters)
    {
        uint64_t rEnd = uint64_t(r->GetAddress()) + r->GetLength();
        if (aAddress < rEnd && r->GetAddress() < end)
            return true;
    }
    return false;
}

TqResult RegisterMap::Add(std::unique_ptr<Register> aRegister)
{
    // A register may end exactly at the top of the 32-bit address space, but not beyond it.
    if (!aRegister || aRegister->GetLength() == 0 ||
        uint64_t(aRegister->GetAddress()) + aRegister->GetLength() > 0x100000000ull)
        return TqResult(TQ_INVALID_PARAMETER);
    if (Overlaps(aRegister->GetAddress(), uint32_t(aRegister->GetLength())))
        return TqResult(TQ_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(mMutex);
    Register *r = aRegister.get();
    mOwned.push_back(std::move(aRegister));
    // Inserting at the sorted position keeps the order that Find needs.
    auto pos = std::lower_bound(mRegisters.begin(), mRegisters.end(), r,
                                [](Register *a, Register *b) { return a->GetAddress() < b->GetAddress(); });
    mRegisters.insert(pos, r);
    return TqResult(TQ_OK);
}

void RegisterMap::Clear()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // mOwned is left alone, so pointers handed out earlier are not invalidated here, while the
    // addresses become free for Add.
    mRegisters.clear();
}

Register *RegisterMap::Find(uint32_t aAddress)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Finds the first register that starts after the address; only the one before it can contain
    // it. With registers at 0x100 (length 4) and 0x200, 0x102 yields the first, while 0x104 lies
    // in the gap and yields null.
    auto it = std::upper_bound(mRegisters.begin(), mRegisters.end(), aAddress,
                               [](uint32_t a, Register *r) { return a < r->GetAddress(); });
    if (it == mRegisters.begin())
        return nullptr;
    Register *r = *(it - 1);
    return uint64_t(aAddress) < uint64_t(r->GetAddress()) + r->GetLength() ? r : nullptr;
}

Register *RegisterMap::FindByName(const std::string &aName)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Add does not check names, so among equal ones the lowest address wins.
    for (Register *r : mRegisters)
        if (r->Name() == aName)
            return r;
    return nullptr;
}

std::vector<Register *> RegisterMap::All()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Returns a copy of the list, so the caller can walk it without mMutex; later additions do not
    // show up in it.
    return mRegisters;
}

}  // namespace kelo::vd
