// kelo-virtual-camera: runs the SDK's software GigE Vision device with the default channel
// source until SIGINT or SIGTERM. Prints "ready <address>" once it answers discovery.
#include "CameraSource.h"
#include "SerialEvents.h"
#include "TqSoftDeviceGEV.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Defaults for a run without arguments. An empty userName means the device's user id is left
// alone, and userSets has no command line option.
struct Options
{
    std::string address = "127.0.0.1";
    std::string mac = "00:00:00:00:00:00";
    std::string serial = "KVC00001";
    std::string userName;
    std::string model = "VirtualCamera";
    uint32_t width = 640, height = 480;
    TqPixelType pixel = TqPixelMono8;
    double frameRate = 30.0;
    uint32_t userSets = 2;
};

void Usage(FILE *aOut)
{
    std::fprintf(aOut,
                 "usage: kelo-virtual-camera [options]\n"
                 "  -a, --address IP        loopback address to serve on (default 127.0.0.1)\n"
                 "  -s, --serial TEXT       serial number, at most 15 characters (default KVC00001)\n"
                 "  -u, --user-name TEXT    device user id, at most 15 characters\n"
                 "  -m, --model TEXT        model name, at most 31 characters\n"
                 "  -W, --width N           image width (default 640)\n"
                 "  -H, --height N          image height (default 480)\n"
                 "  -p, --pixel-format F    Mono8, Mono16, BayerRG8 or RGB8 (default Mono8)\n"
                 "  -r, --frame-rate HZ     frames per second while acquiring (default 30)\n"
                 "      --mac MAC           interface MAC address (default the loopback's)\n"
                 "  -h, --help              this text\n");
}

// Accepts a decimal number only if the whole text is used and it lies in aMin to aMax. "640x" and
// an empty text fail, and "-5" wraps to a huge value that exceeds the limit. On failure aValue
// keeps its old value.
bool ParseUnsigned(const char *aText, uint32_t aMin, uint32_t aMax, uint32_t &aValue)
{
    char *end = nullptr;
    unsigned long v = std::strtoul(aText, &end, 10);
    if (end == aText || *end != '\0' || v < aMin || v > aMax)
        return false;
    aValue = uint32_t(v);
    return true;
}

// Names must match exactly, including case; an unknown one returns false and leaves aPixel as it
// was.
bool ParsePixel(const std::string &aName, TqPixelType &aPixel)
{
    if (aName == "Mono8") aPixel = TqPixelMono8;
    else if (aName == "Mono16") aPixel = TqPixelMono16;
    else if (aName == "BayerRG8") aPixel = TqPixelBayerRG8;
    else if (aName == "RGB8") aPixel = TqPixelRGB8;
    else return false;
    return true;
}

// Sets the identity while the device starts (the device's parts are live in its callbacks).
class Identity : public ITqSoftDeviceGEVEventSink
{
public:
    // Only a reference is kept, so the options must outlive this object.
    explicit Identity(const Options &aOptions) : mOptions(aOptions) {}

    void OnCreateCustomRegisters(ITqSoftDeviceGEV *aDevice, ITqRegisterFactory *) override
    {
        if (ITqSoftDeviceGEVInfo *info = aDevice->GetInfo())
        {
            info->SetManufacturerName(TqString("Kelo"));
            info->SetModelName(TqString(mOptions.model.c_str()));
            info->SetSerialNumber(TqString(mOptions.serial.c_str()));
            info->SetDeviceVersion(TqString("1.0"));
            info->SetManufacturerInformation(TqString("Virtual GigE Vision camera"));
        }
        if (!mOptions.userName.empty())
            if (ITqRegisterMap *map = aDevice->GetRegisterMap())
                if (ITqRegister *r = map->GetRegisterByAddress(0x00E8))
                    r->Write(TqString(mOptions.userName.c_str()));
    }

private:
    const Options &mOptions;
};

}  // namespace

// Returns 2 for a bad command line, 1 if the device fails to start or stop, and 0 after a normal
// run or the help text.
int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop doesn't read it as an option.
        // With "-W 800" at i = 1 it returns "800" and leaves i at 2. The next argument is taken
        // even if it begins with a dash; if there is none, the program exits.
        auto value = [&](const char *aName) -> const char * {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "kelo-virtual-camera: %s needs a value\n", aName);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help")
        {
            Usage(stdout);
            return 0;
        }
        else if (a == "-a" || a == "--address") o.address = value("--address");
        else if (a == "-s" || a == "--serial") o.serial = value("--serial");
        else if (a == "-u" || a == "--user-name") o.userName = value("--user-name");
        else if (a == "-m" || a == "--model") o.model = value("--model");
        else if (a == "--mac") o.mac = value("--mac");
        else if (a == "-W" || a == "--width")
        {
            if (!ParseUnsigned(value("--width"), 1, 16384, o.width))
            {
                std::fprintf(stderr, "kelo-virtual-camera: invalid width\n");
                return 2;
            }
        }
        else if (a == "-H" || a == "--height")
        {
            if (!ParseUnsigned(value("--height"), 1, 16384, o.height))
            {
                std::fprintf(stderr, "kelo-virtual-camera: invalid height\n");
                return 2;
            }
        }
        else if (a == "-p" || a == "--pixel-format")
        {
            if (!ParsePixel(value("--pixel-format"), o.pixel))
            {
                std::fprintf(stderr, "kelo-virtual-camera: pixel format must be Mono8, Mono16, BayerRG8 or RGB8\n");
                return 2;
            }
        }
        else if (a == "-r" || a == "--frame-rate")
        {
            char *end = nullptr;
            const char *text = value("--frame-rate");
            o.frameRate = std::strtod(text, &end);
            // Written as a negated range test so that "nan", which strtod accepts, fails too: each
            // comparison with it is false.
            if (end == text || *end != '\0' || !(o.frameRate >= 0.1 && o.frameRate <= 100000.0))
            {
                std::fprintf(stderr, "kelo-virtual-camera: frame rate must be 0.1 to 100000\n");
                return 2;
            }
        }
        else
        {
            std::fprintf(stderr, "kelo-virtual-camera: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }
    // Checked after the loop, so only the last value given for an option counts. The sizes are in
    // bytes, so a non-ASCII character uses up more than one.
    if (o.serial.size() > 15 || o.userName.size() > 15 || o.model.size() > 31)
    {
        std::fprintf(stderr, "kelo-virtual-camera: serial and user name are at most 15 characters, model 31\n");
        return 2;
    }

    // Every thread the device starts inherits this mask: the signals are taken here only.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // This must come before the objects below, as SerialEvents starts a thread in its constructor.
    // sigwait also needs the signals blocked, or their default action would end the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Set before this program starts any thread, since changing the environment while another
    // thread reads it is a data race. The 1 replaces a value inherited from the shell.
    setenv("KELO_SOFTDEVICE_ADDRESS", o.address.c_str(), 1);

    // These three are declared outside the block that holds the device, so they outlive it: the
    // device is given pointers to all of them.
    CameraSource source(o.width, o.height, o.pixel, o.frameRate);
    Identity identity(o);
    SerialEvents serialEvents;
    int status = 0;
    {
        TqSoftDeviceGEV device;
        source.SetDevice(&device);
        device.AddStream(&source);
        // Both sinks are registered before Start(), because their registers and identity values
        // are set up while the device starts.
        device.RegisterEventSink(&identity);
        device.RegisterEventSink(&serialEvents);
        device.SetUserSetCount(o.userSets);
        // The source stamps its frames when it makes them.
        device.SetStreamTimestamping(false);
        TqResult r = device.Start(TqString(o.mac.c_str()));
        if (!r.IsOK())
        {
            std::fprintf(stderr, "kelo-virtual-camera: cannot start on %s: %s (code %u)\n", o.address.c_str(),
                         r.GetDescription().GetAscii(), r.GetCode());
            // Leaving here destroys the device first, then the SerialEvents object, whose
            // destructor ends its thread.
            return 1;
        }
        std::printf("ready %s\n", o.address.c_str());
        // Output to a pipe is buffered, and the program now blocks; without the flush a waiting
        // parent process would not see the line.
        std::fflush(stdout);

        int sig = 0;
        // A signal that arrived during startup has stayed pending and is taken here at once.
        sigwait(&signals, &sig);
        // The event thread uses the device's messaging channel, so it is joined while the device
        // is still running.
        serialEvents.Stop();
        TqResult s = device.Stop();
        if (!s.IsOK())
            status = 1;
        // Clears the source's pointer before the device is destroyed at the end of this block, as
        // the source lives on until main returns.
        source.SetDevice(nullptr);
    }
    return status;
}
