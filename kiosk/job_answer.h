// A job's answer on its way from the job's process back to the share worker: one way for every
// job, so that a job returns a value of its answer's type and what it answers gets that value
// back, or nothing when the process gave no whole answer. An answer is a number (an integer, an
// enumeration or bool), bytes (a string, or a vector or array of bytes), a vector or optional of
// answers, or a struct of answers that names them in order as `auto fields()` returning
// std::tie of them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

// Its fields on the way, each a number or bytes: put one after the other, taken off the front;
// take_* is false when the answer holds no field of that kind there.
void put_number(std::string* answer, int64_t number);
void put_bytes(std::string* answer, std::string_view bytes);
bool take_number(std::string_view* answer, int64_t* number);
bool take_bytes(std::string_view* answer, std::string* bytes);

template <typename T> struct IS_VECTOR : std::false_type {};
template <typename T> struct IS_VECTOR<std::vector<T>> : std::true_type {};
template <typename T> struct IS_OPTIONAL : std::false_type {};
template <typename T> struct IS_OPTIONAL<std::optional<T>> : std::true_type {};
template <typename T> struct IS_BYTE_ARRAY : std::false_type {};
template <size_t N> struct IS_BYTE_ARRAY<std::array<uint8_t, N>> : std::true_type {};

template <typename T> void put_answer(std::string* answer, T& value) {
    using PLAIN = std::remove_cv_t<T>;
    if constexpr (std::is_integral_v<PLAIN> || std::is_enum_v<PLAIN>) {
        put_number(answer, int64_t(value));
    } else if constexpr (std::is_same_v<PLAIN, std::string>) {
        put_bytes(answer, value);
    } else if constexpr (std::is_same_v<PLAIN, std::vector<uint8_t>> ||
                         IS_BYTE_ARRAY<PLAIN>::value) {
        put_bytes(answer, {reinterpret_cast<const char*>(value.data()), value.size()});
    } else if constexpr (IS_OPTIONAL<PLAIN>::value) {
        put_number(answer, value.has_value());
        if (value) {
            put_answer(answer, *value);
        }
    } else if constexpr (IS_VECTOR<PLAIN>::value) {
        put_number(answer, int64_t(value.size()));
        for (auto& element : value) {
            put_answer(answer, element);
        }
    } else {
        std::apply([answer](auto&... field) { (put_answer(answer, field), ...); }, value.fields());
    }
}

template <typename T> bool take_answer(std::string_view* answer, T* value) {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        int64_t number;
        return take_number(answer, &number) && (*value = T(number), true);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return take_bytes(answer, value);
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
        std::string bytes;
        return take_bytes(answer, &bytes) && (value->assign(bytes.begin(), bytes.end()), true);
    } else if constexpr (IS_BYTE_ARRAY<T>::value) {
        std::string bytes;
        if (!take_bytes(answer, &bytes) || bytes.size() != value->size()) {
            return false;
        }
        std::memcpy(value->data(), bytes.data(), bytes.size());
        return true;
    } else if constexpr (IS_OPTIONAL<T>::value) {
        int64_t present;
        value->reset();
        if (!take_number(answer, &present)) {
            return false;
        }
        return !present || take_answer(answer, &value->emplace());
    } else if constexpr (IS_VECTOR<T>::value) {
        int64_t count;
        value->clear();
        if (!take_number(answer, &count)) {
            return false;
        }
        // Each element is a field at least, so a count beyond what is left ends as no answer.
        for (int64_t i = 0; i < count; i++) {
            if (!take_answer(answer, &value->emplace_back())) {
                return false;
            }
        }
        return true;
    } else {
        return std::apply([answer](auto&... field) { return (take_answer(answer, &field) && ...); },
                          value->fields());
    }
}

// An answer's bytes, and the answer in bytes: nothing unless they hold it whole and no more.
template <typename T> std::string answer_bytes(T& value) {
    std::string bytes;
    put_answer(&bytes, value);
    return bytes;
}
template <typename T> std::optional<T> answer_of(std::string_view bytes) {
    T value{};
    if (!take_answer(&bytes, &value) || !bytes.empty()) {
        return std::nullopt;
    }
    return value;
}
