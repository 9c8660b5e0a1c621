"""Python classes over the flat functions of the _kelo_python extension module: find GigE Vision
and USB3 Vision cameras, connect, read and write their features, receive images as numpy arrays,
convert and compress them, receive the SDK's log records, and run a camera written in Python.

Where to start: TqSystem (discovery), TqDevice.CreateAndConnect, TqStream.CreateAndOpen,
TqPipeline, TqBuffer, TqSoftDeviceGEV. help(<class>) tells what a class is, how to get one and
who owns it; repr() of an object names its class and says whether Python owns it. The user's
guide is docs/README.md of the source tree.

Every wrapped SDK class is a proxy class here. Its instances hold the SDK object in their
``this`` attribute (a wrapper object); their methods call the module's flat functions
``<Class>_<Method>`` with the instance as the first argument. The classes are built at import
from the class index below and from whatever flat functions the module has, so a new flat
function becomes a method without any change here.
"""

import textwrap as _textwrap
import weakref as _weakref

import _kelo_python as _mod

from . import _docs

# The class index: (class, constructible, has a destructor function, director class, bases).
# Bases follow the module's derived-to-base conversions.
_CLASSES = (
    ('TqLogger', True, True, False, ()),
    ('TqLogSink', True, True, True, ()),
    ('TqResult', True, True, False, ()),
    ('TqString', True, True, False, ()),
    ('IPConfig', True, True, False, ()),
    ('TqDevice', False, True, False, ()),
    ('TqDeviceAdapter', True, True, False, ('TqDeviceEventSink', 'TqGenEventSink')),
    ('TqDeviceDravonProtocol', False, True, False, ()),
    ('TqDeviceEventSink', True, True, True, ()),
    ('TqDeviceGEV', True, True, False, ('TqDevice',)),
    ('TqDeviceInfo', False, True, False, ()),
    ('TqDeviceInfoDravonProtocol', True, True, False, ('TqDeviceInfo',)),
    ('TqDeviceInfoGEV', True, True, False, ('TqDeviceInfo',)),
    ('TqDeviceInfoU3V', True, True, False, ('TqDeviceInfoUSB',)),
    ('TqDeviceInfoUSB', True, True, False, ('TqDeviceInfo',)),
    ('TqDeviceSerialPort', True, True, False, ()),
    ('TqDeviceU3V', True, True, False, ('TqDevice',)),
    ('TqInterface', False, True, False, ()),
    ('TqNetworkAdapter', True, True, False, ('TqInterface',)),
    ('TqSessionInfo', True, True, False, ()),
    ('TqSystem', True, True, False, ()),
    ('TqUSBHostController', True, True, False, ('TqInterface',)),
    ('TqGenBoolean', False, False, False, ('TqGenParameter',)),
    ('TqGenCategory', False, False, False, ()),
    ('TqGenCommand', False, False, False, ('TqGenParameter',)),
    ('TqGenEnum', False, False, False, ('TqGenParameter',)),
    ('TqGenEnumEntry', False, False, False, ()),
    ('TqGenEventSink', False, True, False, ()),
    ('TqGenFloat', False, False, False, ('TqGenParameter',)),
    ('TqGenInteger', False, False, False, ('TqGenParameter',)),
    ('TqGenParameter', False, False, False, ()),
    ('TqGenParameterArray', True, True, False, ()),
    ('TqGenParameterList', True, True, False, ()),
    ('TqGenRegister', False, False, False, ('TqGenParameter',)),
    ('TqGenStateStack', True, True, False, ()),
    ('TqGenString', False, False, False, ('TqGenParameter',)),
    ('ITqChunkData', False, True, False, ()),
    ('ITqImage', False, True, False, ()),
    ('ITqImageJPEG', False, True, False, ()),
    ('ITqMultiPartContainer', False, True, False, ('ITqMultiPartContainerWriter',)),
    ('ITqMultiPartContainerReader', False, True, False, ()),
    ('ITqMultiPartContainerWriter', False, True, False, ('ITqMultiPartContainerReader',)),
    ('ITqMultiPartSection', False, True, False, ()),
    ('TqBuffer', True, True, False, ('ITqChunkData',)),
    ('TqBufferConverter', True, True, False, ()),
    ('TqBufferConverterRGBFilter', True, True, False, ()),
    ('TqChunkData', False, True, False, ('ITqChunkData',)),
    ('TqCompressionFilter', True, True, False, ()),
    ('TqDecompressionFilter', True, True, False, ()),
    ('TqFPSStabilizer', True, True, False, ()),
    ('TqImage', False, True, False, ('ITqImage',)),
    ('TqRawData', False, True, False, ()),
    ('TqPipeline', True, True, False, ()),
    ('TqPipelineEventSink', True, True, True, ()),
    ('TqStream', False, True, False, ()),
    ('TqStreamGEV', True, True, False, ('TqStream',)),
    ('TqStreamRTP', True, True, False, ('TqStream',)),
    ('TqStreamU3V', True, True, False, ('TqStream',)),
    ('ITqGenApiFactory', False, True, False, ()),
    ('ITqMessageChannel', False, True, False, ()),
    ('ITqRegister', False, True, False, ('ITqRegisterInfo',)),
    ('ITqRegisterEventSink', True, True, True, ()),
    ('ITqRegisterFactory', False, True, False, ()),
    ('ITqRegisterInfo', False, True, False, ()),
    ('ITqRegisterMap', False, True, False, ()),
    ('ITqRegisterStore', False, True, False, ()),
    ('ITqSoftDeviceGEV', False, True, False, ()),
    ('ITqSoftDeviceGEVEventSink', True, True, True, ()),
    ('ITqSoftDeviceGEVInfo', False, True, False, ()),
    ('ITqSoftDeviceGEVStatistics', False, True, False, ()),
    ('ITqUserSetNotify', True, True, True, ()),
    ('TqSoftDeviceGEV', True, True, False, ('ITqSoftDeviceGEV',)),
    ('ITqStreamingChannelSource', True, True, True, ()),
    ('TqStreamingChannelSourceDefault', True, True, True, ('ITqStreamingChannelSource',)),
)

# Static operations: callable on the class as they are; listed here so that an instance also
# calls them without passing itself.
_STATIC = frozenset((
    'TqInterface_Compare',
    'TqDevice_CreateAndConnect', 'TqDevice_Free',
    'TqDeviceGEV_SetIPConfiguration', 'TqDeviceDravonProtocol_SetIPConfiguration',
    'TqDeviceSerialPort_IsSupported', 'TqDeviceSerialPort_RegisterEchoSink',
    'TqDeviceSerialPort_UnregisterEchoSink',
    'TqBufferConverter_IsConversionSupported',
    'TqDecompressionFilter_IsCompressed', 'TqDecompressionFilter_GetOutputFormatFor',
    'TqStream_CreateAndOpen', 'TqStream_Free',
    'TqStreamGEV_IsDriverInstalled',
    'TqImage_GetPixelSize', 'TqImage_GetBitsPerComponent', 'TqImage_IsPixelColor',
    'TqImage_IsPixelHighRes', 'TqImage_PixelTypeToString',
))

# A static function that also has a member form told apart by the argument count: bound on an
# instance, plain on the class.
_MIXED = frozenset(('TqDeviceGEV_GetAccessType',))


class _SwigProxy(object):
    """Base of every proxy class."""

    __slots__ = ('this', '__dict__', '__weakref__')

    thisown = property(lambda self: self.this.own(), lambda self, v: self.this.own(v),
                       doc='The ownership flag of the wrapped SDK object')

    def __repr__(self):
        # The class, the SDK object's address and who deletes it; never raises.
        name = '%s.%s' % (self.__class__.__module__, self.__class__.__name__)
        try:
            this = object.__getattribute__(self, 'this')
        except AttributeError:
            return '<%s, not attached to an SDK object>' % name
        try:
            address = int(this)
            owned = bool(this.own())
        except Exception:
            return '<%s, not attached to an SDK object>' % name
        if not address:
            return '<%s at null>' % name
        return '<%s at 0x%x, %s>' % (name, address, 'owned by Python' if owned else 'borrowed')


def _class_doc(name, ctor, director):
    """The class docstring: what it is, how to get one, who owns it."""
    entry = _docs.CLASSES.get(name)
    if entry is None:
        return None
    what, how = entry[0], entry[1]
    if len(entry) > 2:
        ownership = entry[2]
    elif director:
        ownership = _docs.CALLBACKS.format(name=name)
    elif ctor:
        ownership = _docs.OWNED
    else:
        ownership = _docs.BORROWED
    paragraphs = (what, 'How to get one: ' + how, ownership)
    return '\n\n'.join(_textwrap.fill(p, 92) for p in paragraphs)


def _no_constructor_for(name):
    entry = _docs.CLASSES.get(name)

    def __init__(self, *args, **kwargs):
        raise AttributeError('No constructor defined')
    __init__.__qualname__ = name + '.__init__'
    __init__.__doc__ = _textwrap.fill('%s objects are not constructed from Python. How to get one: %s'
                                      % (name, entry[1]) if entry else
                                      'Objects of this class are not constructed from Python.', 92)
    return __init__


def _init_doc(name, director, new):
    doc = new.__doc__
    if director:
        lead = _textwrap.fill('Construct an instance of your subclass: it receives the callbacks. %s '
                              'itself makes the SDK\'s own object, or refuses an interface without '
                              'one.' % name, 92)
        return lead + ('\n\n' + doc if doc else '')
    return doc or '%s(): makes one, owned by Python.' % name


def _make_init(name, director):
    new = getattr(_mod, 'new_' + name, None)
    init = getattr(_mod, name + '_swiginit', None)
    if new is None or init is None:
        return _no_constructor_for(name)
    if director:
        def __init__(self, *args):
            # A direct instance of the director class is served by the SDK's own object (or
            # refused for an abstract interface); a subclass receives the callbacks.
            owner = None if type(self) is cls_ref[0] else self
            init(self, new(owner, *args))
        cls_ref = [None]
        __init__.cls_ref = cls_ref
    else:
        def __init__(self, *args):
            init(self, new(*args))
    __init__.__name__ = '__init__'
    __init__.__qualname__ = name + '.__init__'
    __init__.__doc__ = _init_doc(name, director, new)
    return __init__


def _make_method(fn, attr):
    def method(self, *args):
        return fn(self, *args)
    method.__name__ = attr
    method.__doc__ = fn.__doc__
    return method


class _Mixed(object):
    """A function bound to the instance when reached through one, plain on the class."""

    def __init__(self, fn):
        self.fn = fn
        self.__doc__ = fn.__doc__

    def __get__(self, obj, cls=None):
        if obj is None:
            return self.fn
        fn = self.fn
        return lambda *args: fn(obj, *args)


def _functions():
    return {k: v for k, v in vars(_mod).items() if callable(v) and not isinstance(v, type)}


def _build():
    funcs = _functions()
    names = {c[0] for c in _CLASSES}
    # Longest class-name prefix first, so that TqDeviceInfoGEV_X is not taken for TqDeviceInfo.
    ordered = sorted(names, key=len, reverse=True)
    members = {n: {} for n in names}
    for fname, fn in funcs.items():
        if fname.startswith(('new_', 'delete_', 'disown_')):
            continue
        if fname.endswith(('_swigregister', '_swiginit')):
            continue
        for cname in ordered:
            if fname.startswith(cname + '_'):
                members[cname][fname[len(cname) + 1:]] = (fname, fn)
                break
    built = {}

    def build(entry):
        name, ctor, dtor, director, bases = entry
        if name in built:
            return built[name]
        base_classes = tuple(build(by_name[b]) for b in bases) or (_SwigProxy,)
        ns = {'__slots__': (), '__module__': __name__, '__doc__': _class_doc(name, ctor, director)}
        ns['__init__'] = _make_init(name, director) if ctor else _no_constructor_for(name)
        destroy = getattr(_mod, 'delete_' + name, None)
        if destroy is not None:
            ns['__swig_destroy__'] = destroy
        if director and getattr(_mod, 'disown_' + name, None) is not None:
            release = getattr(_mod, 'disown_' + name)

            def __disown__(self, _release=release):
                self.this.disown()
                _release(self)
                return _weakref.proxy(self)
            ns['__disown__'] = __disown__
        own = members[name]
        for attr, (fname, fn) in sorted(own.items()):
            if attr.endswith('_get') and attr[:-4] + '_set' in own:
                continue
            if attr.endswith('_set') and attr[:-4] + '_get' in own:
                getter = own[attr[:-4] + '_get'][1]
                ns[attr[:-4]] = property(getter, fn)
                continue
            if fname in _STATIC:
                ns[attr] = staticmethod(fn)
            elif fname in _MIXED:
                ns[attr] = _Mixed(fn)
            else:
                ns[attr] = _make_method(fn, attr)
        cls = type(name, base_classes, ns)
        if director and hasattr(ns['__init__'], 'cls_ref'):
            ns['__init__'].cls_ref[0] = cls
        register = getattr(_mod, name + '_swigregister', None)
        if register is not None:
            register(cls)
        built[name] = cls
        return cls

    by_name = {c[0]: c for c in _CLASSES}
    for entry in _CLASSES:
        build(entry)
    return built


_classes = _build()
globals().update(_classes)


# Feature containers answer None, never IndexError, past their end, so Python's iteration
# through __getitem__ would not stop: they get a length and an iterator bounded by their count.
def _bounded(cls, count):
    def __len__(self):
        return int(getattr(self, count)())

    def __iter__(self):
        for i in range(len(self)):
            yield self[i]
    cls.__len__ = __len__
    cls.__iter__ = __iter__


for _name, _count in (('TqGenParameterArray', 'GetCount'), ('TqGenParameterList', 'GetSize')):
    if _name in _classes and hasattr(_classes[_name], _count):
        _bounded(_classes[_name], _count)
del _name, _count

# Constants and enumeration dictionaries.
for _k, _v in vars(_mod).items():
    if isinstance(_v, (int, dict)) and not _k.startswith('_'):
        globals()[_k] = _v

# Free functions (those of no class).
_prefixes = tuple(c[0] + '_' for c in _CLASSES)
for _k, _v in _functions().items():
    if not _k.startswith(('new_', 'delete_', 'disown_')) and not _k.startswith(_prefixes):
        globals()[_k] = _v

del _k, _v, _prefixes
