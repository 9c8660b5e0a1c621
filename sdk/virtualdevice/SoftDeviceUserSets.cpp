// The software device's user sets: saving and loading the persisted registers.
#include "SoftDeviceImpl.h"

#include <map>

using namespace kelo;
using namespace kelo::vd;

namespace {

// The store handed to register sinks during a user-set save or load.
class UserSetStore : public ITqRegisterStore
{
public:
    UserSetStore(std::map<std::string, std::vector<uint8_t>> &aValues, bool aSaving)
        : mValues(aValues), mSaving(aSaving) {}

    // The key is the register's name followed by the suffix, so one register can keep several
    // values in a set: name "Gain" with suffix "Raw" lands under "GainRaw". mSaving fixes the
    // direction; on a load, a missing key returns TQ_NOT_FOUND and the register stays as it was.
    TqResult Persist(ITqRegister *aRegister, const TqString &aSuffix) override
    {
        if (aRegister == nullptr)
            return TqResult(TQ_INVALID_PARAMETER);
        std::string key = aRegister->GetName().ToUtf8() + aSuffix.ToUtf8();
        std::vector<uint8_t> bytes(aRegister->GetLength());
        if (mSaving)
        {
            TqResult r = aRegister->ReadBytes(bytes.data(), uint32_t(bytes.size()), 0);
            // A failed read leaves the value saved earlier under this key in place.
            if (r.IsOK())
                mValues[key] = bytes;
            return r;
        }
        auto it = mValues.find(key);
        if (it == mValues.end())
            return TqResult(TQ_NOT_FOUND);
        return aRegister->Write(it->second.data(), uint32_t(it->second.size()), 0);
    }

private:
    std::map<std::string, std::vector<uint8_t>> &mValues;
    bool mSaving;
};

}  // namespace

// -- user sets --

void TqSoftDeviceGEV::Impl::Notify(TqUserSetState aState, uint32_t aIndex)
{
    // The sink is copied under the lock and called after it is released, so a callback that comes
    // back to a method taking mMutex does not deadlock.
    Held<ITqUserSetNotify> notify;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        notify = mUserSetNotify;
    }
    if (!notify.ptr)
        return;
    if (InCall in{notify.hold})
        Guarded([&] { notify.ptr->UserSetStateNotify(aState, aIndex); });
}

void TqSoftDeviceGEV::Impl::UserSetCommand(bool aSave, uint32_t aIndex)
{
    // Set 0 holds the defaults, which can be loaded but not overwritten; saved sets count from 1.
    // With mUserSetCount at 2, index 2 uses mUserSets[1] and index 3 is ignored without a
    // notification.
    if (aIndex > mUserSetCount || (aSave && aIndex == 0))
        return;
    // One save or load at a time; the same thread may nest one from a callback.
    std::lock_guard<std::recursive_mutex> userSets(mUserSetMutex);
    Notify(aSave ? TqUserSetStateSaveStart : TqUserSetStateLoadStart, aIndex);
    std::map<std::string, std::vector<uint8_t>> defaults;
    for (auto &d : mDefaults)
        defaults[d.first] = d.second;
    std::map<std::string, std::vector<uint8_t>> &values = aIndex == 0 ? defaults : mUserSets[aIndex - 1];
    UserSetStore store(values, aSave);
    for (Register *r : mPersisted)
    {
        bool handled = false;
        for (const auto &sink : r->Sinks())
        {
            // The result starts as TQ_NOT_IMPLEMENTED, so a sink whose hold is gone counts as not
            // having answered. Any other code, an error included, marks the register handled and
            // skips the plain copy below.
            TqResult res(TQ_NOT_IMPLEMENTED);
            if (InCall in{sink.hold})
                Guarded([&] { res = sink.ptr->Persist(r, &store); });
            if (res.GetCode() != TQ_NOT_IMPLEMENTED)
                handled = true;
        }
        if (handled)
            continue;
        std::string key = r->Name();
        if (aSave)
        {
            std::vector<uint8_t> bytes(r->GetLength());
            if (r->ReadBytes(bytes.data(), uint32_t(bytes.size())).IsOK())
                values[key] = bytes;
        }
        else
        {
            auto it = values.find(key);
            if (it != values.end())
                r->Write(it->second.data(), uint32_t(it->second.size()));
        }
    }
    Notify(aSave ? TqUserSetStateSaveCompleted : TqUserSetStateLoadCompleted, aIndex);
}

