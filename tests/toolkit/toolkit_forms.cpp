// Each function of lifecycle/toolkit.h against the declaration in the
// toolkit's own headers. The dialogs call them through pointers bound with
// dlsym, so what has to agree is what the call passes and gets back: the
// number of parameters, and for each parameter and the result its kind
// (pointer, integer, floating point) and size. toolkit.h uses an opaque
// object type for every GObject and int or unsigned for GTK's enums, so the
// types themselves differ by design and are not compared.
#include <gtk/gtk.h>

#include <cstddef>
#include <type_traits>

#include "lifecycle/toolkit.h"

namespace {

enum class kind { none, pointer, integer, floating, other };

struct passed {
    kind what;
    std::size_t size;
};

template <typename T>
constexpr passed passed_as()
{
    if constexpr (std::is_void_v<T>)
        return {kind::none, 0};
    else if constexpr (std::is_pointer_v<T>)
        return {kind::pointer, sizeof(T)};
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return {kind::integer, sizeof(T)};
    else if constexpr (std::is_floating_point_v<T>)
        return {kind::floating, sizeof(T)};
    else
        return {kind::other, sizeof(T)};
}

// A structure passed by value has its own rules of passing: none is expected.
template <typename A, typename B>
constexpr bool passed_alike()
{
    constexpr passed a = passed_as<A>(), b = passed_as<B>();
    return a.what == b.what && a.what != kind::other && a.size == b.size;
}

template <typename R, typename... P>
struct form {};

template <typename F>
struct form_of;
template <typename R, typename... P>
struct form_of<R (*)(P...)> {
    using type = form<R, P...>;
};
template <typename R, typename... P>
struct form_of<R (*)(P...) noexcept> {
    using type = form<R, P...>;
};

template <typename A, typename B>
struct alike : std::false_type {};
template <typename RA, typename... PA, typename RB, typename... PB>
struct alike<form<RA, PA...>, form<RB, PB...>> {
    static constexpr bool arity() { return sizeof...(PA) == sizeof...(PB); }
    static constexpr bool parameters()
    {
        if constexpr (arity())
            return (passed_alike<PA, PB>() && ...);
        else
            return false;
    }
    static constexpr bool value = passed_alike<RA, RB>() && parameters();
};

// A declared pointer type and a function of the toolkit's headers.
template <typename Declared, typename Real>
constexpr bool same_form = alike<typename form_of<Declared>::type, typename form_of<Real>::type>::value;

// What the comparison must tell apart, on types of its own.
struct widget;
enum position { CENTER = 1 };
struct rectangle {
    int x, y;
};
static_assert(same_form<void (*)(object, int), void (*)(widget*, position)>, "an enum is passed as an int");
static_assert(same_form<void* (*)(callback, void*), char* (*)(void (*)(int), const widget*)>,
              "pointers of any kind alike");
static_assert(same_form<int (*)(), int (*)() noexcept>, "noexcept changes nothing passed");
static_assert(!same_form<void (*)(object), void (*)(object, int)>, "a parameter more");
static_assert(!same_form<void (*)(object, int), void (*)(object)>, "a parameter fewer");
static_assert(!same_form<int (*)(), void (*)()>, "a result where there is none");
static_assert(!same_form<int (*)(), long long (*)()>, "a result of another size");
static_assert(!same_form<void (*)(int), void (*)(long long)>, "an integer of another size");
static_assert(!same_form<void (*)(int), void (*)(bool)>, "a bool is narrower than an int");
static_assert(!same_form<void (*)(std::size_t), void (*)(void*)>, "an integer where a pointer is passed");
static_assert(!same_form<void (*)(long long), void (*)(double)>, "a floating-point value where an integer is");
static_assert(!same_form<void (*)(rectangle), void (*)(rectangle)>, "a structure by value");

#define TOOLKIT_FORM(name, result, parameters) \
    static_assert(same_form<result(*) parameters, decltype(&::name)>, #name " is declared unlike the toolkit's own");
TOOLKIT_FUNCTIONS(TOOLKIT_FORM)
#undef TOOLKIT_FORM

}  // namespace
