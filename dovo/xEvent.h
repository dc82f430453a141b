// Listeners bound to member functions, single-listener events that own their one
// listener, and a multi-listener event that owns a list of them.
#pragma once
#include <vector>

#include "dovo/xCore.h"

template <class R>
class TBaseListener0Args {
public:
    virtual ~TBaseListener0Args() = default;
    virtual R invoke() = 0;
};

template <class R, class A>
class TBaseListener1Args {
public:
    virtual ~TBaseListener1Args() = default;
    virtual R invoke(A a) = 0;
};

template <class R, class A, class B>
class TBaseListener2Args {
public:
    virtual ~TBaseListener2Args() = default;
    virtual R invoke(A a, B b) = 0;
};

template <class T, class R>
class TListener0ArgsMf : public TBaseListener0Args<R> {
public:
    typedef R (T::*Method)();
    TListener0ArgsMf(T* o, Method m) : object(o), method(m) {}
    R invoke() override { return (object && method) ? (object->*method)() : R(); }
    T* object;
    Method method;
};

template <class T, class R, class A>
class TListener1ArgsMf : public TBaseListener1Args<R, A> {
public:
    typedef R (T::*Method)(A);
    TListener1ArgsMf(T* o, Method m) : object(o), method(m) {}
    R invoke(A a) override { return (object && method) ? (object->*method)(a) : R(); }
    T* object;
    Method method;
};

template <class T, class R, class A, class B>
class TListener2ArgsMf : public TBaseListener2Args<R, A, B> {
public:
    typedef R (T::*Method)(A, B);
    TListener2ArgsMf(T* o, Method m) : object(o), method(m) {}
    R invoke(A a, B b) override { return (object && method) ? (object->*method)(a, b) : R(); }
    T* object;
    Method method;
};

// A single-listener event: owns the one listener set on it.
template <class L>
class xEvent : public xNoncopyable {
public:
    typedef L Listener;
    ~xEvent() override { release(); }

    // Takes ownership of l and deletes the listener held before; setting the
    // listener already held changes nothing.
    L* setListener(L* l) {
        if (l == listener_) return l;
        delete listener_;
        listener_ = l;
        return l;
    }
    void release() {
        delete listener_;
        listener_ = nullptr;
    }
    L* listener() const { return listener_; }
    bool hasListener() const { return listener_ != nullptr; }

protected:
    L* listener_ = nullptr;
};

template <class R>
class xEvent0Args : public xEvent<TBaseListener0Args<R>> {
public:
    R fire() { return this->listener_ ? this->listener_->invoke() : R(); }
};

template <class R, class A>
class xEvent1Args : public xEvent<TBaseListener1Args<R, A>> {
public:
    R fire(A a) { return this->listener_ ? this->listener_->invoke(a) : R(); }
};

template <class R, class A, class B>
class xEvent2Args : public xEvent<TBaseListener2Args<R, A, B>> {
public:
    R fire(A a, B b) { return this->listener_ ? this->listener_->invoke(a, b) : R(); }
};

// A multi-listener event: owns a list of listeners, created with the first one.
template <class L, class H>
class TEventHandlerBase {
public:
    typedef L Listener;
    virtual ~TEventHandlerBase() { clear(); }
    TEventHandlerBase() = default;
    TEventHandlerBase(const TEventHandlerBase&) = delete;
    TEventHandlerBase& operator=(const TEventHandlerBase&) = delete;

    void add(L* l) {
        if (!l) return;
        if (!listeners_) listeners_ = new std::vector<L*>;
        listeners_->push_back(l);
    }
    void clear() {
        if (!listeners_) return;
        for (L* l : *listeners_) delete l;
        delete listeners_;
        listeners_ = nullptr;
    }
    size_t count() const { return listeners_ ? listeners_->size() : 0; }

protected:
    std::vector<L*>* listeners_ = nullptr;
};

template <class R, class A>
class xEventHandler1Args
    : public TEventHandlerBase<TBaseListener1Args<R, A>, xEventHandler1Args<R, A>> {
public:
    // Calls every listener in list order, looking at the list afresh before each call.
    void fire(A a) {
        for (size_t i = 0; this->listeners_ && i < this->listeners_->size(); ++i)
            if (TBaseListener1Args<R, A>* l = (*this->listeners_)[i]) l->invoke(a);
    }
};

template <class T, class R, class A>
TListener1ArgsMf<T, R, A>* makeListener(T* object, R (T::*method)(A)) {
    return new TListener1ArgsMf<T, R, A>(object, method);
}
template <class T, class R, class A, class B>
TListener2ArgsMf<T, R, A, B>* makeListener(T* object, R (T::*method)(A, B)) {
    return new TListener2ArgsMf<T, R, A, B>(object, method);
}
template <class T, class R>
TListener0ArgsMf<T, R>* makeListener(T* object, R (T::*method)()) {
    return new TListener0ArgsMf<T, R>(object, method);
}

// The three listeners that the download engine's and the resource updater's events
// take, bound to a member function of object; owned by the caller until handed to
// xEvent::setListener. Info is the task record (xDownload::ResInfo), Versions the
// version list (xMD5Version).
//   file:     bool (T::*)(Info*)             "a file finished; carry on with it?"
//   md5:      bool (T::*)(Info*, Versions&)  "compare a finished file with the list"
//   progress: void (T::*)(Info*)             "a task made progress"
template <class T, class Info>
TListener1ArgsMf<T, bool, Info*>* makeFileListener(T* object, bool (T::*method)(Info*)) {
    return new TListener1ArgsMf<T, bool, Info*>(object, method);
}
template <class T, class Info, class Versions>
TListener2ArgsMf<T, bool, Info*, Versions&>* makeMd5Listener(
    T* object, bool (T::*method)(Info*, Versions&)) {
    return new TListener2ArgsMf<T, bool, Info*, Versions&>(object, method);
}
template <class T, class Info>
TListener1ArgsMf<T, void, Info*>* makeProgressListener(T* object, void (T::*method)(Info*)) {
    return new TListener1ArgsMf<T, void, Info*>(object, method);
}
