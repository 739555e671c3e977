#pragma once
// Test helper: a listener that writes down every report it gets, in order.

#include "gui/Control.h"

#include <string>
#include <vector>

namespace quelmar::test {

struct Report {
    enum Kind { Begin, Value, End } kind;
    int tag;
    float value;
    friend bool operator==(const Report&, const Report&) = default;
};

class Recorder : public gui::ControlListener {
public:
    void valueChanged(gui::Control* c) override { reports.push_back({Report::Value, c->tag(), c->value()}); }
    void beginEdit(gui::Control* c) override { reports.push_back({Report::Begin, c->tag(), c->value()}); }
    void endEdit(gui::Control* c) override { reports.push_back({Report::End, c->tag(), c->value()}); }

    // The values of the value reports only.
    std::vector<float> values() const {
        std::vector<float> out;
        for (const Report& r : reports) {
            if (r.kind == Report::Value) out.push_back(r.value);
        }
        return out;
    }
    int count(Report::Kind kind) const {
        int n = 0;
        for (const Report& r : reports) n += r.kind == kind;
        return n;
    }
    void clear() { reports.clear(); }

    std::vector<Report> reports;
};

}  // namespace quelmar::test
