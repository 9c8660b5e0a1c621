"""Prints a camera's feature tree, categories nested, with each feature's kind and value; then sets
features given as NAME=VALUE and reads them back. Unknown names and refused values are reported.

    python3 feature_tree.py 127.0.0.1 Width=320 PixelFormat=Mono16 Width=99999 NoSuchFeature=1
"""

import argparse, os, sys, tempfile
from xml.etree import ElementTree

import kelo_python as kelo


def category_children(device):
    """{category: [feature or sub-category names]}, read from the device's GenICam XML: the
    feature array tells each feature's category, the XML also how categories nest."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "device.xml")
        device.DumpGenICamXML(path)
        root = ElementTree.parse(path).getroot()
    tag = lambda e: e.tag.rsplit("}", 1)[-1]             # without the XML namespace
    return {c.get("Name"): [p.text.strip() for p in c if tag(p) == "pFeature"]
            for c in root.iter() if tag(c) == "Category"}


def show(features, children, name, depth):
    feature = features.Get(name)
    if feature is None:                                  # a category
        print("    " * depth + name)
        for child in children.get(name, []):
            show(features, children, child, depth + 1)
        return
    readable = feature.IsReadable()[1] and feature.IsAvailable()[1]
    value = feature.ToString()[1] if readable else "-"
    print("%-44s %-8s %s" % ("    " * depth + name, type(feature).__name__[5:], value))


def set_feature(features, name, text):
    feature = features.Get(name)                         # its most-derived class, or None
    if feature is None:
        return print("%s: no such feature" % name)
    try:
        if isinstance(feature, kelo.TqGenInteger):
            result = feature.SetValue(int(text, 0))
        elif isinstance(feature, kelo.TqGenFloat):
            result = feature.SetValue(float(text))
        elif isinstance(feature, kelo.TqGenBoolean):
            result = feature.SetValue(text.lower() in ("1", "true", "on"))
        elif isinstance(feature, kelo.TqGenCommand):
            result = feature.Execute()
        else:                                            # enumerations, strings: by their text
            result = feature.FromString(text)
    except ValueError:
        return print("%s: %r is no value of a %s" % (name, text, type(feature).__name__))
    if result.IsOK():
        print("%s = %s" % (name, "done" if isinstance(feature, kelo.TqGenCommand) else feature.ToString()[1]))
    else:
        print("%s: refused (%s): %s" % (name, result.GetCodeString(), result.GetDescription()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("camera", help="IP address, MAC address or name of the camera")
    parser.add_argument("settings", nargs="*", metavar="NAME=VALUE")
    args = parser.parse_args()
    result, device = kelo.TqDevice.CreateAndConnect(args.camera)
    if not result.IsOK():
        sys.exit("cannot connect to %s: %s" % (args.camera, result.GetDescription()))
    features = device.GetParameters()                    # borrowed: valid while the device is
    show(features, category_children(device), "Root", 0)
    for setting in args.settings:
        name, _, text = setting.partition("=")
        set_feature(features, name, text)
    device.Disconnect()
    kelo.TqDevice.Free(device)


if __name__ == "__main__":
    main()
