// A minimal VST3 host over the C interfaces DPF ships (travesty): loads
// the plugin's component and controller, scans parameters and the program
// list parameter, processes blocks with parameter changes (and an output
// parameter list, which DPF expects) and saves and restores the
// component's state: the Format of formats.h for VST3.
#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "formats.h"
#include "module.h"

namespace air::dpf::test {
namespace {

// Stops at the first zero unit or after `size` units. The default of 128 is the length of a
// v3_str_128, so a text that fills its array with no terminator is not read past its end.
std::string narrow(const int16_t* s, std::size_t size = 128) {
    std::string out;
    for (std::size_t i = 0; i < size && s[i]; ++i) out += static_cast<char>(s[i] < 128 ? s[i] : '?');
    return out;
}

// A class ID as the SDK prints it: four 32-bit words in hex. On Windows the
// SDK reads the 16 bytes as a COM GUID (a little-endian word, two
// little-endian halves, then eight bytes in order), elsewhere as four
// big-endian words.
std::string sdk_string(const v3_tuid id) {
    // Works on a copy, since the Windows branch reorders the bytes in place and the caller's ID
    // must stay as the factory gave it.
    std::uint8_t b[16];
    std::memcpy(b, id, sizeof b);
#ifdef _WIN32
    // Bytes 01 02 03 04 become 04 03 02 01 and print as 04030201; the halves 05 06 and 07 08
    // become 06 05 and 08 07. The last eight bytes keep their order on both systems.
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[5]);
    std::swap(b[6], b[7]);
#endif
    std::string out;
    // Two hex digits and the terminator; %02X keeps the leading zero, so the result has 32 digits
    // for any ID.
    char hex[3];
    for (std::uint8_t byte : b) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        out += hex;
    }
    return out;
}

// The host's objects live on its stack or in its members: reference
// counting does nothing.
v3_result V3_API no_interface(void*, const v3_tuid, void** obj) {
    *obj = nullptr;
    return V3_NO_INTERFACE;
}
// Stands in the tables for both ref and unref. The count it reports never reaches zero, whatever
// the plugin adds or releases.
uint32_t V3_API one(void*) { return 1; }

// queryInterface of a host object that is an FUnknown and one interface.
template <const v3_tuid* Iid>
v3_result V3_API query_one(void* self, const v3_tuid iid, void** obj) {
    // One pointer serves both interfaces, because each table starts with the FUnknown entries and
    // the interface's own follow them. No reference is added for the caller, as counting does
    // nothing here.
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, *Iid)) {
        *obj = self;
        return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
}

// A memory stream handed to the plugin as a v3_bstream. A travesty object is a pointer to a
// pointer to its function table, so `table` must stay the first data member: ptr() and of() merely
// reinterpret the object's address. The same layout rule holds for the other host objects below.
struct Stream {
    struct Table {
        v3_funknown unknown;
        v3_bstream stream;
    };
    static const Table k_table;
    const Table* table = &k_table;
    std::vector<uint8_t> bytes;
    // Read and write position. Read, write and seek keep it between 0 and bytes.size(), which the
    // subtraction in read relies on.
    std::size_t at = 0;

    v3_bstream** ptr() { return reinterpret_cast<v3_bstream**>(this); }
    static Stream& of(void* self) { return *static_cast<Stream*>(self); }
};

const Stream::Table Stream::k_table = {
    {query_one<&v3_bstream_iid>, one, one},
    {[](void* self, void* buffer, int32_t n, int32_t* done) -> v3_result {
         auto& s = of(self);
         // A read past the end is cut short, not refused: with 10 bytes, `at` 8 and n 4, two bytes
         // are copied, *done is 2 and the result is still V3_OK. At the end *done is 0, which is
         // how a reader sees that nothing is left.
         const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), s.bytes.size() - s.at);
         // An empty vector's data() may be null, which memcpy must not be given even for zero
         // bytes.
         if (count) std::memcpy(buffer, s.bytes.data() + s.at, count);
         s.at += count;
         if (done) *done = static_cast<int32_t>(count);
         return V3_OK;
     },
     [](void* self, void* buffer, int32_t n, int32_t* done) -> v3_result {
         auto& s = of(self);
         const auto* b = static_cast<const uint8_t*>(buffer);
         s.bytes.insert(s.bytes.begin() + static_cast<std::ptrdiff_t>(s.at), b, b + n);
         s.at += static_cast<std::size_t>(n);
         if (done) *done = n;
         return V3_OK;
     },
     [](void* self, int64_t pos, int32_t mode, int64_t* result) -> v3_result {
         auto& s = of(self);
         // Seeking from the end takes a negative `pos`: with 10 bytes, V3_SEEK_END and -4 lead to
         // 6. Any mode other than CUR or END counts from the start.
         const int64_t base = mode == V3_SEEK_CUR   ? static_cast<int64_t>(s.at)
                              : mode == V3_SEEK_END ? static_cast<int64_t>(s.bytes.size())
                                                    : 0;
         const int64_t to = base + pos;
         // The position just behind the last byte is allowed. A refused seek leaves `at` where it
         // was.
         if (to < 0 || to > static_cast<int64_t>(s.bytes.size())) return V3_INVALID_ARG;
         s.at = static_cast<std::size_t>(to);
         if (result) *result = to;
         return V3_OK;
     },
     [](void* self, int64_t* pos) -> v3_result {
         *pos = static_cast<int64_t>(of(self).at);
         return V3_OK;
     }},
};

// The changes of one parameter within one block, as pairs of frame offset and normalised value.
// The plugin reads them through this table for input changes and adds to them for output changes.
struct ValueQueue {
    struct Table {
        v3_funknown unknown;
        v3_param_value_queue queue;
    };
    static const Table k_table;
    const Table* table = &k_table;
    v3_param_id id = 0;
    std::vector<std::pair<int32_t, double>> points;

    static ValueQueue& of(void* self) { return *static_cast<ValueQueue*>(self); }
};

const ValueQueue::Table ValueQueue::k_table = {
    {no_interface, one, one},
    {[](void* self) { return of(self).id; }, [](void* self) { return static_cast<int32_t>(of(self).points.size()); },
     [](void* self, int32_t i, int32_t* offset, double* value) -> v3_result {
         auto& q = of(self);
         if (i < 0 || i >= static_cast<int32_t>(q.points.size())) return V3_INVALID_ARG;
         *offset = q.points[static_cast<std::size_t>(i)].first;
         *value = q.points[static_cast<std::size_t>(i)].second;
         return V3_OK;
     },
     [](void* self, int32_t offset, double value, int32_t* index) -> v3_result {
         auto& q = of(self);
         // Points are kept in the order they arrive, so the new one's index is the last. Up to
         // ParamChanges::k_points of them fit the storage reserved for the queue; beyond that the
         // vector may allocate.
         q.points.emplace_back(offset, value);
         if (index) *index = static_cast<int32_t>(q.points.size() - 1);
         return V3_OK;
     }},
};

// A fixed pool of queues, so that the plugin adding output points during
// process() makes the host allocate nothing.
struct ParamChanges {
    // The pool holds 64 different parameters per block. A change to one more is dropped by add(),
    // and the plugin gets a null queue for it.
    static constexpr std::size_t k_queues = 64, k_points = 16;
    struct Table {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    static const Table k_table;
    const Table* table = &k_table;
    std::vector<ValueQueue> queues;
    // The first `used` queues belong to the current block; those behind them may still hold ids
    // and points of an earlier one.
    std::size_t used = 0;

    ParamChanges() : queues(k_queues) {
        // Reserved here, outside process(), so that adding the first points to a queue later needs
        // no memory.
        for (auto& q : queues) q.points.reserve(k_points);
    }
    // Copying a vector need not keep its reserved capacity, so a copy of the pool could allocate
    // during process().
    ParamChanges(const ParamChanges&) = delete;
    ParamChanges& operator=(const ParamChanges&) = delete;

    v3_param_changes** ptr() { return reinterpret_cast<v3_param_changes**>(this); }
    // Offset 0 makes the change apply from the block's first frame. Two calls for the same id
    // before one block leave two points at offset 0, the later value last.
    void add(v3_param_id id, double normalised) {
        if (ValueQueue* q = queue(id)) q->points.emplace_back(0, normalised);
    }
    // Finds the id's queue or claims the next unused one, so an id has at most one queue per
    // block. Returns null when the pool is used up.
    ValueQueue* queue(v3_param_id id) {
        for (std::size_t i = 0; i < used; ++i)
            if (queues[i].id == id) return &queues[i];
        if (used == queues.size()) return nullptr;
        ValueQueue& q = queues[used++];
        q.id = id;
        // The slot may hold points of an earlier block, as ParamChanges::clear() does not touch
        // the queues. Clearing the vector keeps its capacity.
        q.points.clear();
        return &q;
    }
    // Resetting the count is enough, because queue() empties a slot when it is claimed again;
    // nothing is freed.
    void clear() { used = 0; }
    static ParamChanges& of(void* self) { return *static_cast<ParamChanges*>(self); }
};

const ParamChanges::Table ParamChanges::k_table = {
    {no_interface, one, one},
    {[](void* self) { return static_cast<int32_t>(of(self).used); },
     [](void* self, int32_t i) -> v3_param_value_queue** {
         auto& c = of(self);
         // Checked against `used`, not the pool's size, so a leftover queue from an earlier block
         // is not handed out.
         if (i < 0 || i >= static_cast<int32_t>(c.used)) return nullptr;
         return reinterpret_cast<v3_param_value_queue**>(&c.queues[static_cast<std::size_t>(i)]);
     },
     [](void* self, v3_param_id* id, int32_t* index) -> v3_param_value_queue** {
         auto& c = of(self);
         ValueQueue* q = c.queue(*id);
         if (!q) return nullptr;
         // The queue's place in the pool is also the index by which the plugin can ask for it
         // again.
         if (index) *index = static_cast<int32_t>(q - c.queues.data());
         return reinterpret_cast<v3_param_value_queue**>(q);
     }},
};

// The host's side of the controller: edits are ignored (the host hands
// values to the processor itself), restarts for latency counted.
struct ComponentHandler {
    struct Table {
        v3_funknown unknown;
        v3_component_handler handler;
    };
    static const Table k_table;
    const Table* table = &k_table;
    // Points at the owning instance's tail_notices. It must be set before the handler is given to
    // a controller, since restarts are counted through it without a null check.
    int* latency_restarts = nullptr;

    v3_component_handler** ptr() { return reinterpret_cast<v3_component_handler**>(this); }
};

const ComponentHandler::Table ComponentHandler::k_table = {
    {query_one<&v3_component_handler_iid>, one, one},
    {[](void*, v3_param_id) -> v3_result { return V3_OK; },
     [](void*, v3_param_id, double) -> v3_result { return V3_OK; },
     [](void*, v3_param_id) -> v3_result { return V3_OK; },
     [](void* self, int32_t flags) -> v3_result {
         // `flags` is a bit mask, so a latency change announced together with other changes counts
         // too, once per call.
         if (flags & V3_RESTART_LATENCY_CHANGED) ++*static_cast<ComponentHandler*>(self)->latency_restarts;
         return V3_OK;
     }},
};

// The component's controller: its own, or the class it names (then
// `separate` is set and the caller terminates it too).
v3_edit_controller** open_controller(v3_plugin_factory** factory, v3_component** component, bool& separate) {
    v3_edit_controller** controller = nullptr;
    separate = false;
    // Here component and controller are one object, which the caller has already initialised, so
    // it is not initialised again. The query still took a reference, which close_controller()
    // gives back.
    if (v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller) == V3_OK && controller)
        return controller;
    v3_tuid cid;
    if (v3_cpp_obj(component)->get_controller_class_id(component, cid) != V3_OK)
        throw std::runtime_error("the component has no controller");
    void* obj = nullptr;
    if (v3_cpp_obj(factory)->create_instance(factory, cid, v3_edit_controller_iid, &obj) != V3_OK || !obj)
        throw std::runtime_error("the factory made no controller");
    controller = static_cast<v3_edit_controller**>(obj);
    // A controller made from its own class starts uninitialised and needs its own initialize,
    // matched by the terminate in close_controller().
    if (v3_cpp_obj_initialize(controller, nullptr) != V3_OK) throw std::runtime_error("controller initialize failed");
    separate = true;
    return controller;
}

// A controller that is the component itself must not be terminated here: the caller terminates the
// component afterwards, and a second terminate would hit the same object.
void close_controller(v3_edit_controller** controller, bool separate) {
    if (separate) v3_cpp_obj_terminate(controller);
    v3_cpp_obj_unref(controller);
}

// A component, its processor interface and its controller, kept ready to process from construction
// to destruction. Changes gather in pending_ as normalised values and reach the processor with the
// next process(); values() and program() read the controller instead.
class Vst3Instance : public Instance {
public:
    Vst3Instance(v3_plugin_factory** factory, const v3_tuid cid, const std::vector<v3_param_id>& ids,
                 v3_param_id program_id, int32_t program_count, double rate, int32_t max_block, bool mono_input)
        : ids_(ids), program_id_(program_id), program_count_(program_count), mono_(mono_input) {
        void* obj = nullptr;
        if (v3_cpp_obj(factory)->create_instance(factory, cid, v3_component_iid, &obj) != V3_OK || !obj)
            throw std::runtime_error("the factory made no component");
        component_ = static_cast<v3_component**>(obj);
        if (v3_cpp_obj_initialize(component_, nullptr) != V3_OK)
            throw std::runtime_error("component initialize failed");
        if (v3_cpp_obj_query_interface(component_, v3_audio_processor_iid, &processor_) != V3_OK || !processor_)
            throw std::runtime_error("the component is no audio processor");
        controller_ = open_controller(factory, component_, separate_controller_);
        // Set before the handler is handed over, as the controller may call it from then on.
        handler_.latency_restarts = &tail_notices;
        v3_cpp_obj(controller_)->set_component_handler(controller_, handler_.ptr());
        v3_speaker_arrangement stereo = V3_SPEAKER_L | V3_SPEAKER_R,
                               input = mono_input ? v3_speaker_arrangement{V3_SPEAKER_M} : stereo;
        // Bus arrangement and processing setup come before set_active, because VST3 has them fixed
        // while the component is active.
        if (v3_cpp_obj(processor_)->set_bus_arrangements(processor_, &input, 1, &stereo, 1) != V3_OK)
            throw std::runtime_error(std::string("the plugin refused ") + (mono_input ? "mono" : "stereo") +
                                     " in, stereo out");
        v3_bus_info bus{};
        v3_speaker_arrangement got = 0;
        if (v3_cpp_obj(component_)->get_bus_info(component_, V3_AUDIO, V3_INPUT, 0, &bus) != V3_OK ||
            v3_cpp_obj(processor_)->get_bus_arrangement(processor_, V3_INPUT, 0, &got) != V3_OK)
            throw std::runtime_error("no input bus information");
        // Zero means that the plugin accepted the arrangement but reports a different one. If mono
        // was asked for and stereo is reported, this gives 0, not the bus's 2, so the mismatch
        // cannot pass for a valid count.
        input_channels = got == input ? static_cast<uint32_t>(bus.channel_count) : 0;
        v3_cpp_obj(component_)->activate_bus(component_, V3_AUDIO, V3_INPUT, 0, true);
        v3_cpp_obj(component_)->activate_bus(component_, V3_AUDIO, V3_OUTPUT, 0, true);
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, max_block, rate};
        if (v3_cpp_obj(processor_)->setup_processing(processor_, &setup) != V3_OK)
            throw std::runtime_error("setup_processing failed");
        if (v3_cpp_obj(component_)->set_active(component_, true) != V3_OK)
            throw std::runtime_error("set_active failed");
        v3_cpp_obj(processor_)->set_processing(processor_, true);
    }
    ~Vst3Instance() override {
        // Undoes the constructor in reverse: processing stops, then the component is deactivated,
        // and the processor and controller references go before the component is terminated and
        // released.
        v3_cpp_obj(processor_)->set_processing(processor_, false);
        v3_cpp_obj(component_)->set_active(component_, false);
        v3_cpp_obj_unref(processor_);
        close_controller(controller_, separate_controller_);
        v3_cpp_obj_terminate(component_);
        v3_cpp_obj_unref(component_);
    }

    // As a host does when a value is typed: the controller normalises it.
    void set(uint32_t id, double plain) override {
        // The value is queued for the processor and not written to the controller here, so this
        // call does not by itself change what values() reports.
        pending_.add(id, v3_cpp_obj(controller_)->plain_parameter_to_normalised(controller_, id, plain));
    }
    // As a host does on a program change: the controller takes the program
    // and the host hands every parameter's new value to the processor.
    bool select_preset(std::size_t index) override {
        // With one program there is nothing to choose, and the division below would be by zero.
        if (program_count_ < 2) return false;
        auto* c = v3_cpp_obj(controller_);
        // Programs are spread evenly over 0 to 1: of five, index 2 is 2 / 4 = 0.5. program()
        // reverses this.
        const double normalised = double(index) / (program_count_ - 1);
        // This must come before the loop below, which reads back the values the controller holds
        // after taking the program.
        if (c->set_parameter_normalised(controller_, program_id_, normalised) != V3_OK) return false;
        pending_.add(program_id_, normalised);
        // The program and these parameters share the 64 queues of pending_; with more ids than
        // fit, add() would drop the last ones without a sign.
        for (v3_param_id id : ids_) pending_.add(id, c->get_parameter_normalised(controller_, id));
        return true;
    }

    void process(const float* in0, const float* in1, float* out0, float* out1, uint32_t n) override {
        // The VST3 buffer struct has no const pointers, for inputs either, so the cast is needed
        // to pass them.
        float* ins[2] = {const_cast<float*>(in0), const_cast<float*>(in1)};
        float* outs[2] = {out0, out1};
        v3_audio_bus_buffers in{};
        // In mono the second pointer stays in `ins`, but the channel count tells the plugin to use
        // in0 alone.
        in.num_channels = mono_ ? 1 : 2;
        in.channel_buffers_32 = ins;
        v3_audio_bus_buffers out{};
        out.num_channels = 2;
        out.channel_buffers_32 = outs;
        // Drops the output points of the block before, so the plugin finds an empty list with its
        // capacity intact.
        output_.clear();
        v3_process_data data{};
        data.process_mode = V3_REALTIME;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = static_cast<int32_t>(n);
        data.num_input_buses = data.num_output_buses = 1;
        data.inputs = &in;
        data.outputs = &out;
        data.input_params = pending_.ptr();
        data.output_params = output_list ? output_.ptr() : nullptr;
        // The watched span holds the plugin's call and nothing of the host's own work. It is
        // closed before the result is checked, because throwing allocates and would be counted
        // against the plugin.
        watch(true);
        const v3_result result = v3_cpp_obj(processor_)->process(processor_, &data);
        watch(false);
        if (result != V3_OK) throw std::runtime_error("process failed");
        // Each change is delivered in one block. When process fails the throw skips this, and the
        // changes stay queued.
        pending_.clear();
    }

    std::vector<uint8_t> save() override {
        Stream s;
        // A failed save gives an empty vector, the same as a plugin that wrote nothing.
        if (v3_cpp_obj(component_)->get_state(component_, s.ptr()) != V3_OK) return {};
        return s.bytes;
    }
    bool load(const std::vector<uint8_t>& state) override {
        Stream s;
        s.bytes = state;
        if (v3_cpp_obj(component_)->set_state(component_, s.ptr()) != V3_OK) return false;
        // The controller needs a stream of its own: reading moved the first one's position, so it
        // would find the state partly or wholly used up. If the component refuses the state, the
        // controller is not asked.
        Stream again;
        again.bytes = state;
        return v3_cpp_obj(controller_)->set_component_state(controller_, again.ptr()) == V3_OK;
    }
    std::vector<std::pair<uint32_t, double>> values() override {
        std::vector<std::pair<uint32_t, double>> out;
        auto* c = v3_cpp_obj(controller_);
        for (v3_param_id id : ids_) {
            const double normalised = c->get_parameter_normalised(controller_, id);
            // Written as "within range" so that a NaN from the controller, which fails both
            // comparisons, also ends as NaN and is not converted.
            out.emplace_back(id, normalised >= 0.0 && normalised <= 1.0
                                     ? c->normalised_parameter_to_plain(controller_, id, normalised)
                                     : std::nan(""));
        }
        return out;
    }
    uint32_t tail() override { return v3_cpp_obj(processor_)->get_tail_samples(processor_); }
    int program() override {
        if (program_count_ < 2) return -1;
        const double normalised = v3_cpp_obj(controller_)->get_parameter_normalised(controller_, program_id_);
        // Rounded, since the normalised value may be slightly off: with four programs, index 1 is
        // stored as 1/3, and 1/3 * 3 need not come back as exactly 1.
        return static_cast<int>(std::lround(normalised * (program_count_ - 1)));
    }

private:
    // The parameters that scan() listed, in its order. Hidden ones are left out, except for
    // bypass.
    std::vector<v3_param_id> ids_;
    v3_param_id program_id_;
    int32_t program_count_;
    v3_component** component_ = nullptr;
    v3_edit_controller** controller_ = nullptr;
    bool separate_controller_ = false;
    v3_audio_processor** processor_ = nullptr;
    bool mono_ = false;
    ParamChanges pending_, output_;
    ComponentHandler handler_;
};

// Loads the module, reads its classes and scans the parameters once, at construction; create()
// passes the results on to each instance. Instances run code of the module and keep no hold on it,
// so they must be destroyed before this object.
class Vst3Format : public Format {
public:
    explicit Vst3Format(const std::string& path) : module_(path) {
#ifdef _WIN32
        using Init = bool (*)();
        if (!reinterpret_cast<Init>(module_.symbol("InitDll"))()) throw std::runtime_error("InitDll failed");
#else
        using Init = bool (*)(void*);
        // The module's entry must have run before the factory is asked for, and its exit function
        // is called in the destructor to match.
        if (!reinterpret_cast<Init>(module_.symbol("ModuleEntry"))(nullptr))
            throw std::runtime_error("ModuleEntry failed");
#endif
        using GetFactory = v3_plugin_factory** (*)();
        factory_ = reinterpret_cast<GetFactory>(module_.symbol("GetPluginFactory"))();
        if (!factory_) throw std::runtime_error("GetPluginFactory returned nothing");
        bool found = false;
        // The loop goes on after a match because class_ids_ takes in the controller's class as
        // well. Were there several audio module classes, the last would be used.
        for (int32_t i = 0, n = v3_cpp_obj(factory_)->num_classes(factory_); i < n; ++i) {
            v3_class_info info{};
            v3_cpp_obj(factory_)->get_class_info(factory_, i, &info);
            if (std::strcmp(info.category, "Audio Module Class") == 0) {
                std::memcpy(component_cid_, info.class_id, sizeof(v3_tuid));
                found = true;
            }
            // The category in front tells the component's ID from the controller's.
            class_ids_.push_back(std::string(info.category) + " " + sdk_string(info.class_id));
        }
        if (!found) throw std::runtime_error("the factory has no audio module class");
        scan();
    }
    ~Vst3Format() override {
        // The factory is code of the module, so it is released before the exit function runs. The
        // binary itself is closed after this body, when module_ is destroyed.
        v3_cpp_obj_unref(factory_);
#ifdef _WIN32
        using Exit = bool (*)();
        reinterpret_cast<Exit>(module_.symbol("ExitDll"))();
#else
        using Exit = bool (*)();
        reinterpret_cast<Exit>(module_.symbol("ModuleExit"))();
#endif
    }

    const char* name() const override { return "VST3"; }
    bool has_units() const override { return true; }
    // DPF's VST3 side has no unit information, so no parameter groups.
    bool has_groups() const override { return false; }
    std::vector<ParameterInfo> parameters() override { return parameters_; }
    std::vector<std::string> class_ids() override { return class_ids_; }
    std::vector<std::string> foreign_parameters() override { return foreign_; }
    std::vector<std::string> presets() override { return presets_; }
    std::unique_ptr<Instance> create(double rate, uint32_t max_block, bool mono_input = false) override {
        return std::make_unique<Vst3Instance>(factory_, component_cid_, ids_, program_id_,
                                              static_cast<int32_t>(presets_.size()), rate,
                                              static_cast<int32_t>(max_block), mono_input);
    }

private:
    // Uses a component made for this purpose and closed at the end. It is initialised but never
    // activated, which is enough to ask its controller about parameters.
    void scan() {
        void* obj = nullptr;
        if (v3_cpp_obj(factory_)->create_instance(factory_, component_cid_, v3_component_iid, &obj) != V3_OK || !obj)
            throw std::runtime_error("the factory made no component");
        auto** component = static_cast<v3_component**>(obj);
        if (v3_cpp_obj_initialize(component, nullptr) != V3_OK) throw std::runtime_error("component initialize failed");
        bool separate = false;
        auto** controller = open_controller(factory_, component, separate);
        auto* c = v3_cpp_obj(controller);

        for (int32_t i = 0, n = c->get_parameter_count(controller); i < n; ++i) {
            v3_param_info info{};
            if (c->get_parameter_info(controller, i, &info) != V3_OK)
                throw std::runtime_error("get_parameter_info failed");
            if (info.flags & V3_PARAM_PROGRAM_CHANGE) {
                // The programs are one list parameter; its values' texts are their names.
                program_id_ = info.param_id;
                // step_count steps mean step_count + 1 programs: 4 steps ask for 0, 0.25, 0.5,
                // 0.75 and 1 and give five names. The second condition keeps a count of 0 from
                // dividing by zero.
                for (int32_t k = 0; k <= info.step_count && info.step_count > 0; ++k) {
                    v3_str_128 text{};
                    // The result is not checked: a text that was not filled in stays zeroed and
                    // becomes an empty name, so later presets keep their index.
                    c->get_parameter_string_for_value(controller, info.param_id, double(k) / info.step_count, text);
                    presets_.push_back(narrow(text));
                }
            }
            // Bypass is kept even when hidden. A hidden program parameter is skipped after its
            // names were read above, so it is in neither ids_ nor foreign_.
            if ((info.flags & V3_PARAM_IS_HIDDEN) && !(info.flags & V3_PARAM_IS_BYPASS)) {
                if (!(info.flags & V3_PARAM_PROGRAM_CHANGE)) foreign_.push_back(narrow(info.title));
                continue;
            }
            ParameterInfo p;
            p.id = info.param_id;
            p.name = narrow(info.title);
            p.unit = narrow(info.units);
            // VST3 describes parameters in normalised form, so the plain range comes from
            // converting the ends 0 and 1, and the default likewise.
            p.min = c->normalised_parameter_to_plain(controller, info.param_id, 0.0);
            p.max = c->normalised_parameter_to_plain(controller, info.param_id, 1.0);
            p.def = c->normalised_parameter_to_plain(controller, info.param_id, info.default_normalised_value);
            p.bypass = (info.flags & V3_PARAM_IS_BYPASS) != 0;
            v3_str_128 text{};
            if (c->get_parameter_string_for_value(controller, info.param_id, 0.0, text) == V3_OK)
                p.bottom_text = narrow(text);
            ids_.push_back(p.id);
            parameters_.push_back(p);
        }
        close_controller(controller, separate);
        v3_cpp_obj_terminate(component);
        v3_cpp_obj_unref(component);
    }

    // Declared first so that it is destroyed last, after the members that were filled from the
    // plugin. It also closes the binary when the constructor throws later on.
    Module module_;
    v3_plugin_factory** factory_ = nullptr;
    v3_tuid component_cid_{};
    std::vector<ParameterInfo> parameters_;
    std::vector<std::string> presets_;
    std::vector<v3_param_id> ids_;
    // Stays 0 when the plugin has no program parameter. presets_ is then empty, and the instance
    // checks the program count before it uses this id.
    v3_param_id program_id_ = 0;
    std::vector<std::string> class_ids_;
    std::vector<std::string> foreign_;
};

}  // namespace

// Loading, entry, factory and scan all run in the constructor, so a failure reaches the caller as
// an exception and a returned Format has already been scanned.
std::unique_ptr<Format> open_vst3(const std::string& path) { return std::make_unique<Vst3Format>(path); }

}  // namespace air::dpf::test
