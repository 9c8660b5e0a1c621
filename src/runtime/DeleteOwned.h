// Delete functions that free only what their wrapper owns.
//
// The argument of such a delete function is converted with release of ownership (the wrapper's
// own flag is cleared), remembering whether the wrapper owned the object. Only an owned object is
// deleted: objects that the SDK hands out (images, sections, chunk data, a device's registers and
// factories, borrowed buffers) are never freed through a wrapper.
//
//   struct delete_TqImage : DeleteOwned<TqImage> { KELO_FN(delete_TqImage, METH_O, "..."); };
#pragma once

#include "runtime/Binding.h"

namespace kelo
{
namespace bind
{
template <class T>
void DeleteIfOwned(DeletedIfOwned<T> aObject)
{
    delete aObject.p;
}
template <class T>
struct DeleteOwned : Fn
{
    static constexpr auto op = &DeleteIfOwned<T>;
};
} // namespace bind
} // namespace kelo
