// Feeds: signal objects of the host whose one multichannel outlet sends what the embedding
// program writes into it, so that tests and the vok tool can bring signals to inlets by cords.
#include "host_internal.h"

namespace {

struct Feed {
    t_pxobject ob;
    long channels; ///< 1 to kMaxChannels
};

void* feedOutputs(Feed* x, void*) {
    return reinterpret_cast<void*>(static_cast<t_ptr_int>(x->channels));
}

t_class* feedClass() {
    static t_class* c = [] {
        t_class* cls = vokhost::detail::internalClass(
            "signal feed", vokhost::detail::handler(z_dsp_free), sizeof(Feed));
        class_addmethod(cls, vokhost::detail::handler(feedOutputs), "multichanneloutputs", A_CANT,
                        0);
        class_dspinit(cls);
        class_register(CLASS_NOBOX, cls);
        return cls;
    }();
    return c;
}

} // namespace

namespace vokhost {

t_object* createFeed(long channels) {
    if (channels < 1 || channels > detail::kMaxChannels) {
        detail::postLine(ConsoleLine::Kind::Error, "",
                         detail::format("createFeed: %ld channels; a feed has 1 to %ld", channels,
                                        detail::kMaxChannels));
        return nullptr;
    }
    auto* x = static_cast<Feed*>(object_alloc(feedClass()));
    if (!x) {
        return nullptr;
    }
    x->channels = channels;
    z_dsp_setup(&x->ob, 0);
    outlet_new(x, "multichannelsignal");
    return &x->ob.z_ob;
}

std::span<double> feedVector(t_object* feed, long channel) {
    if (detail::classOf(feed) != feedClass()) {
        return {};
    }
    // The host owns the vectors; a feed has no perform routine that would write them.
    const std::span<const double> v = signalOutput(feed, 0, channel);
    return {const_cast<double*>(v.data()), v.size()};
}

} // namespace vokhost
