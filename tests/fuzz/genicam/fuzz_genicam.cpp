// Fuzzes the GenICam description reader (plain and zipped), every feature read and text
// conversion of what it builds, the chunk parser, and the formula language.
//   fuzz_genicam [-max_total_time=60] corpus-dir tests/fuzz/genicam/seeds/fuzz_genicam
// An input starting with '=' is a formula; any other input is a description.
#include "TqGenParameterArray.h"
#include "TqGenPort.h"
#include "genicam/Formula.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A formula is compiled and, if that works, evaluated once. A description that loads gets its own
// bytes attached as chunk data, then its parameters are driven through whichever typed interfaces
// they support. Results are mostly ignored, since only a crash or a sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *aData, size_t aSize)
{
    if (aSize > 0 && aData[0] == '=')
    {
        std::string text(reinterpret_cast<const char *>(aData + 1), aSize - 1);
        TqGenImpl::Formula f;
        std::string err;
        // The index returned here comes back in the evaluation callback: X is 0 and reads as the
        // integer -7, Y is 1 and reads as the float 0.5. Other names give -1.
        auto resolve = [](const std::string &aName) { return aName == "X" ? 0 : (aName == "Y" ? 1 : -1); };
        // The flag follows the parity of the whole input, '=' included: "=X+Y" has 4 bytes and
        // passes true.
        if (f.Compile(text, resolve, aSize % 2 == 0, err))
        {
            TqGenImpl::Num n;
            f.Evaluate(
                [](int aIndex, TqGenImpl::Num &aValue) {
                    aValue = aIndex == 0 ? TqGenImpl::Num::Int(-7) : TqGenImpl::Num::Dbl(0.5);
                    return TqResult(TQ_OK);
                },
                n);
        }
        return 0;
    }
    TqGenMemoryPort port(0x10000);
    TqGenParameterArray a;
    if (!a.LoadXml(aData, aSize, &port).IsOK())
        return 0;
    a.AttachDataChunks(const_cast<uint8_t *>(aData), static_cast<uint32_t>(aSize));
    for (uint32_t i = 0; i < a.GetCount() && i < 500; ++i)
    {
        TqGenParameter *p = a.Get(i);
        TqString text;
        // A value's own text is written back first, then "1", which many kinds of parameter can
        // parse.
        if (p->ToString(text).IsOK())
            p->FromString(text);
        p->FromString("1");
        bool flag;
        p->IsAvailable(flag);
        p->IsWritable(flag);
        p->IsValueCached(flag);
        // These casts are independent tests, not an else chain, so an object with several
        // interfaces is exercised through each.
        if (auto *c = dynamic_cast<TqGenCommand *>(p))
        {
            c->Execute();
            c->IsDone(flag);
        }
        if (auto *n = dynamic_cast<TqGenInteger *>(p))
        {
            int64_t v;
            n->GetMin(v);
            n->GetMax(v);
            n->GetIncrement(v);
        }
        if (auto *f = dynamic_cast<TqGenFloat *>(p))
        {
            double v;
            f->GetMin(v);
            f->GetMax(v);
        }
        if (auto *r = dynamic_cast<TqGenRegister *>(p))
        {
            uint8_t buf[16];
            int64_t length = 0;
            // The length comes from the description, so it is cut to the 16 bytes of buf: 100
            // reads 16. Zero and negative lengths are skipped.
            if (r->GetLength(length).IsOK() && length > 0)
                r->Get(buf, length < int64_t(sizeof buf) ? length : int64_t(sizeof buf));
        }
        if (auto *s = dynamic_cast<TqGenString *>(p))
        {
            int64_t length;
            s->GetMaxLength(length);
        }
    }
    a.Poll();
    a.InvalidateCache();
    // The attached bytes belong to the fuzzer, so they are detached before returning.
    a.DetachDataChunks();
    return 0;
}
