// Builds a feature array of the SDK's own, without a GenICam description: each feature is
// backed by C++ code (a getter and a setter) or by a value the array keeps. The device
// communication parameters and the stream parameters are made this way.
//
//   TqGenParameterArray lParams;
//   TqGenArrayBuilder lB(&lParams);
//   lB.SetCategory("Connection");
//   lB.AddInteger({"HeartbeatInterval", "Heartbeat interval in ms"},
//                 [this](int64_t &v) { v = mInterval; return TqResult(TQ_OK); },
//                 [this](int64_t v) { mInterval = v; return TqResult(TQ_OK); }, 100, 60000);
//   lB.AddEnum({"AnswerMode"}, {{"Fast", 0}, {"Safe", 1}}, nullptr, nullptr, 1);
//   lB.AddCommand({"ResetStatistics"}, [this] { Reset(); return TqResult(TQ_OK); });
//
// A getter of null makes the array keep the value itself (starting at the initial value given);
// a setter of null makes the feature read-only when there is a getter, otherwise the kept value
// just changes. A setter is called only with a value that passed the range checks. When the
// C++ side changes a value by itself, NotifyChanged tells the feature's sinks.
#pragma once

#include "TqGenParameterArray.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct TqGenFeatureInfo
{
    TqGenFeatureInfo(const std::string &aName, const std::string &aToolTip = std::string(),
                     const std::string &aDescription = std::string(), const std::string &aDisplayName = std::string(),
                     const std::string &aUnit = std::string())
        : mName(aName), mToolTip(aToolTip), mDescription(aDescription), mDisplayName(aDisplayName), mUnit(aUnit)
    {
    }
    TqGenFeatureInfo(const char *aName) : TqGenFeatureInfo(std::string(aName)) {}

    std::string mName;
    std::string mToolTip;
    std::string mDescription;
    std::string mDisplayName;
    std::string mUnit;
    TqGenVisibility mVisibility = TqGenVisibilityBeginner;
    bool mStreamable = false;
};

class TQ_API TqGenArrayBuilder
{
public:
    using IntGetter = std::function<TqResult(int64_t &)>;
    using IntSetter = std::function<TqResult(int64_t)>;
    using FloatGetter = std::function<TqResult(double &)>;
    using FloatSetter = std::function<TqResult(double)>;
    using BoolGetter = std::function<TqResult(bool &)>;
    using BoolSetter = std::function<TqResult(bool)>;
    using StringGetter = std::function<TqResult(std::string &)>;
    using StringSetter = std::function<TqResult(const std::string &)>;
    using Action = std::function<TqResult()>;
    using DoneGetter = std::function<bool()>;

    // Adds to aArray (which may already hold features).
    explicit TqGenArrayBuilder(TqGenParameterArray *aArray);

    // The category that the following features go into (made on first use, under "Root").
    void SetCategory(const std::string &aName);

    // Each returns the new feature, or null when the name is already taken or empty.
    TqGenInteger *AddInteger(const TqGenFeatureInfo &aInfo, IntGetter aGet, IntSetter aSet,
                             int64_t aMin, int64_t aMax, int64_t aInc = 1, int64_t aInitial = 0,
                             TqGenRepresentation aRepresentation = TqGenRepresentationPureNumber);
    TqGenFloat *AddFloat(const TqGenFeatureInfo &aInfo, FloatGetter aGet, FloatSetter aSet,
                         double aMin, double aMax, double aInitial = 0.0);
    TqGenEnum *AddEnum(const TqGenFeatureInfo &aInfo,
                       const std::vector<std::pair<std::string, int64_t>> &aEntries,
                       IntGetter aGet, IntSetter aSet, int64_t aInitial = 0);
    TqGenBoolean *AddBoolean(const TqGenFeatureInfo &aInfo, BoolGetter aGet, BoolSetter aSet,
                             bool aInitial = false);
    TqGenString *AddString(const TqGenFeatureInfo &aInfo, StringGetter aGet, StringSetter aSet,
                           int64_t aMaxLength = 256, const std::string &aInitial = std::string());
    TqGenCommand *AddCommand(const TqGenFeatureInfo &aInfo, Action aExecute,
                             DoneGetter aIsDone = nullptr);

    // Marks aName as selecting aSelected: a change of aName invalidates and notifies aSelected.
    TqResult SetSelected(const std::string &aName, const std::string &aSelected);
    // Makes aName read-only while aLock reads non-zero (the transport-layer lock, say).
    TqResult SetLockedBy(const std::string &aName, const std::string &aLock);

    // Tells the feature's sinks (and those of what depends on it) that its value changed.
    static TqResult NotifyChanged(TqGenParameterArray *aArray, const std::string &aName);

private:
    TqGenParameterArray *mArray;
    std::string mCategory;
};
