// Random numbers. Every deviate comes from one uniform generator: the
// minimal standard multiplicative congruential generator (multiplier 16807,
// modulus 2^31 - 1, stepped by Schrage's factorisation) behind a shuffle
// table of 32 outputs. The caller's seed variable carries the state between
// calls.
#include "numeric/kernels/random_numbers.h"

#include <cfenv>
#include <cmath>
#include <ctime>
#include <iterator>
#include <numbers>

#include "numeric/kernels/special_functions.h"
#include "include/builtin_api.h"

// State left by the latest completed random_builtin call. A positive seed equal to it continues
// the sequence; a different one starts a new sequence. 0 stands for no earlier call.
int32_t random_saved_state = 0;

namespace {

constexpr int32_t MODULUS = 2147483647;
constexpr int32_t MULTIPLIER = 16807;
constexpr int32_t SCHRAGE_Q = 127773;   // MODULUS / MULTIPLIER
constexpr int32_t SCHRAGE_R = 2836;     // MODULUS % MULTIPLIER
constexpr int32_t TABLE_SIZE = 32;
constexpr int32_t TABLE_DIVISOR = 1 << 26;   // 1 + (MODULUS - 1) / TABLE_SIZE
constexpr double SCALE = 1.0 / 2147483647.0;

// The table and last_drawn belong to the one running sequence, whichever seed variable is in use.
// last_drawn is 0 only while the table is unfilled, as generator states start at 1.
int32_t shuffle_table[TABLE_SIZE];
int32_t last_drawn = 0;

// The second half of a pair made by normal_deviate, kept across calls until used or until a
// re-seed makes it stale.
bool normal_spare_set = false;
float normal_spare = 0;

// No valid mean, trial count or probability equals these.
constexpr float NO_MEAN = -1.0f;
// Values derived from the last mean, recomputed only when the mean changes. poisson_constant has
// two meanings, one below a mean of 12 and one from 12 up; the mean alone is a sufficient key
// because it also fixes the branch.
float poisson_mean = NO_MEAN;
double poisson_root = 0, poisson_log_mean = 0, poisson_constant = 0;
int32_t binomial_trials = -1;
double binomial_log_factorial = 0;
float binomial_probability = -1.0f;
double binomial_log_p = 0, binomial_log_q = 0;

enum RandomDistribution : int32_t {
    DISTRIBUTION_UNIFORM = 0,
    DISTRIBUTION_NORMAL = 1,
    DISTRIBUTION_POISSON = 2,
    DISTRIBUTION_GAMMA = 3,
    DISTRIBUTION_BINOMIAL = 4,
};

// Multiplies modulo MODULUS without leaving 32 bits. State 127774 gives k = 1 and 16807 - 2836 =
// 13971; state 127773 gives -2836, which the last line lifts to 2147480811. The state must lie in
// 1 .. MODULUS - 1, as 0 would map to itself for ever.
inline void generator_step(int32_t* state) {
    int32_t k = *state / SCHRAGE_Q;
    *state = MULTIPLIER * (*state - k * SCHRAGE_Q) - SCHRAGE_R * k;
    if (*state < 0) *state += MODULUS;
}

// Keyword targets.
int32_t uniform_flag = 0;
int32_t uniform_given = 0;
int32_t normal_flag = 0;
int32_t normal_given = 0;
int32_t poisson_given = 0;
float poisson_value = 0;
int32_t gamma_given = 0;
int32_t gamma_value = 0;
int32_t binomial_given = 0;
float binomial_buffer[2] = {0, 0};
KeywordArrayTarget binomial_target = {binomial_buffer, 2, 2, 0};

KeywordDescriptor random_keywords[] = {
    {"BINOMIAL", TYPE_FLOAT, 1, KW_ARRAY, &binomial_given, &binomial_target},
    {"GAMMA", TYPE_INT32, 1, KW_CLEAR, &gamma_given, &gamma_value},
    {"NORMAL", TYPE_INT32, 1, KW_SWITCH | 1, &normal_given, &normal_flag},
    {"POISSON", TYPE_FLOAT, 1, KW_CLEAR, &poisson_given, &poisson_value},
    {"UNIFORM", TYPE_INT32, 1, KW_SWITCH | 1, &uniform_given, &uniform_flag},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

template <typename Deviate>
void fill_deviates(float* out, int32_t count, Deviate deviate) {
    for (int32_t i = 0; i < count; ++i) out[i] = deviate();
}

// Settles the distribution and its parameters, turns the seed variable into a generator state,
// draws one scalar or a whole array, and writes the advanced state back to the variable and to
// random_saved_state.
VariableRecord* random_builtin(int32_t argc, VariableRecord** argv, const char* keywords,
                               int32_t default_distribution) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, random_keywords, positional, 1};
    int32_t count = process_arguments(&record);
    if (count < 1 || count > 1 + MAX_DIMENSIONS) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);

    int32_t given = uniform_given + normal_given + poisson_given + gamma_given + binomial_given;
    if (given > 1) raise_error(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
    // NORMAL and UNIFORM are judged by value, not presence: NORMAL=0 leaves the default
    // distribution in place.
    int32_t distribution = default_distribution;
    if (gamma_given)
        distribution = DISTRIBUTION_GAMMA;
    else if (poisson_given)
        distribution = DISTRIBUTION_POISSON;
    else if (binomial_given)
        distribution = DISTRIBUTION_BINOMIAL;
    else if (normal_flag)
        distribution = DISTRIBUTION_NORMAL;
    else if (uniform_flag)
        distribution = DISTRIBUTION_UNIFORM;
    // The parameters are taken now: the keyword targets are shared.
    const float mean = poisson_value;
    const int32_t order = gamma_value;
    const float trials = binomial_buffer[0];
    const float probability = binomial_buffer[1];
    // An infinite mean (a double beyond the float range) would never end
    // the rejection loop.
    if (distribution == DISTRIBUTION_POISSON && !(mean > 0 && std::isfinite(mean)))
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "POISSON");
    if (distribution == DISTRIBUTION_GAMMA && order <= 0)
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "GAMMA");
    // A trial count beyond the 32-bit integers (infinity included) has no
    // integer count to draw with.
    if (distribution == DISTRIBUTION_BINOMIAL &&
        (!(trials >= 1.0f && trials < 2147483648.0f) || !(probability >= 0.0f && probability <= 1.0f)))
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "BINOMIAL");

    int32_t dimensions[MAX_DIMENSIONS];
    for (int32_t i = 1; i < count; ++i) dimensions[i - 1] = scalar_as_int32(positional[i]);

    VariableRecord* seed_variable = positional[0];
    int32_t state;
    if (seed_variable->type == TYPE_UNDEFINED)
        state = static_cast<int32_t>(std::time(nullptr));
    else
        state = scalar_as_int32(seed_variable);
    // Zero can't drive the generator, so it becomes 1. A negative state tells uniform_deviate to
    // refill its table, and a positive seed is negated for that purpose unless it is the state the
    // last call left. Alternating between two seed variables therefore re-seeds at each switch,
    // because only the latest state is remembered.
    if (state == 0) state = 1;
    if (state > 0 && state != random_saved_state) state = -state;

    VariableRecord* result;
    float scalar = 0;
    float* out;
    int32_t n = 1;
    if (count > 1) {
        result = new_array_temporary(TYPE_FLOAT, count - 1, dimensions, false);
        n = result->value.array.descriptor->element_count;
        out = static_cast<float*>(result->value.array.descriptor->data);
    } else {
        result = nullptr;
        out = &scalar;
    }
    // Releases the result if a draw or a later step leaves early; it is dismissed once the result
    // is complete.
    ScopeGuard release([&] { release_if_temporary(result); });
    // The rejection tests underflow on the way; that is no fault of the program.
    std::fexcept_t underflow;
    std::fegetexceptflag(&underflow, FE_UNDERFLOW);

    switch (distribution) {
    case DISTRIBUTION_UNIFORM: fill_deviates(out, n, [&] { return uniform_deviate(&state); }); break;
    case DISTRIBUTION_NORMAL: fill_deviates(out, n, [&] { return normal_deviate(&state); }); break;
    case DISTRIBUTION_POISSON:
        fill_deviates(out, n, [&] { return poisson_deviate(mean, &state); });
        break;
    case DISTRIBUTION_GAMMA: fill_deviates(out, n, [&] { return gamma_deviate(order, &state); }); break;
    default: {
        // The range check above ensures that the count fits an int32_t.
        const int32_t whole = real_to_int32(trials);
        fill_deviates(out, n, [&] { return binomial_deviate(probability, whole, &state); });
        break;
    }
    }
    std::fesetexceptflag(&underflow, FE_UNDERFLOW);
    if (result == nullptr) result = new_scalar_temporary(TYPE_FLOAT, &scalar);
    release.dismiss();

    // A constant or temporary seed can't carry the state on. A literal 5 thus normally starts the
    // same sequence at each call, since 5 differs from the saved state.
    if (!(seed_variable->flags & (VAR_CONSTANT | VAR_TEMPORARY))) {
        // The guard is already dismissed here, so a failed store must release the result itself
        // before passing the signal on.
        try {
            RecoveryScope scope("random seed");
            set_scalar(seed_variable, TYPE_INT32, &state);
        } catch (UnwindSignal&) {
            release_temporary(result);
            throw;
        }
    }
    random_saved_state = state;
    return result;
}

}  // namespace

// Draws from [0, 1) and advances *state. A negative *state re-seeds from its magnitude; zero, or a
// positive state with an unfilled table, starts from 1.
float uniform_deviate(int32_t* state) {
    for (;;) {
        if (*state <= 0 || last_drawn == 0) {
            *state = *state < 0 ? -*state : 1;
            // Forty steps are taken: the first 8 are discarded, the other 32 fill the table from
            // the last entry down to the first.
            for (int32_t j = TABLE_SIZE + 7; j >= 0; --j) {
                generator_step(state);
                if (j < TABLE_SIZE) shuffle_table[j] = *state;
            }
            last_drawn = shuffle_table[0];
        }
        generator_step(state);
        // The previous output picks the entry to hand out, and the fresh state takes its place.
        // The largest state, 2147483646, divided by 67108864 gives 31, so the index stays inside
        // the table.
        int32_t j = last_drawn / TABLE_DIVISOR;
        last_drawn = shuffle_table[j];
        shuffle_table[j] = *state;
        // A deviate that rounds to 1 is drawn again: the deviates lie in [0, 1).
        float deviate = static_cast<float>(last_drawn * SCALE);
        if (deviate < 1.0f) return deviate;
    }
}

// The polar method: a random point inside the unit circle yields two independent normal deviates,
// one returned and one kept as the spare.
float normal_deviate(int32_t* state) {
    // A negative state announces a re-seed, so the spare of the old sequence is ignored; using it
    // would make the same seed give different numbers.
    if (normal_spare_set && *state >= 0) {
        normal_spare_set = false;
        return normal_spare;
    }
    float x1, x2, r;
    do {
        x1 = 2.0f * uniform_deviate(state) - 1.0f;
        x2 = 2.0f * uniform_deviate(state) - 1.0f;
        r = x1 * x1 + x2 * x2;
    } while (!(r > 0.0f && r < 1.0f));
    // The loop leaves r strictly between 0 and 1, so the logarithm is finite and the root's
    // argument positive. For r = 0.5, f is about 1.665.
    float f = static_cast<float>(std::sqrt(-2.0 * std::log(static_cast<double>(r)) / r));
    normal_spare = x1 * f;
    normal_spare_set = true;
    return x2 * f;
}

// Below order 6 the result is a sum of exponential deviates, taken as one logarithm of a product:
// two draws of 0.5 give -log(0.25), about 1.386. Higher orders use rejection, whose cost doesn't
// grow by one draw per unit of order.
float gamma_deviate(int32_t order, int32_t* state) {
    if (order < 1) order = 1;
    if (order < 6) {
        float x = 1.0f;
        for (int32_t j = 0; j < order; ++j) x *= uniform_deviate(state);
        return static_cast<float>(-std::log(static_cast<double>(x)));
    }
    const double b = order - 1;
    const double s = std::sqrt(2.0 * b + 1.0);
    for (;;) {
        double c1, c2;
        // c2 / c1 is the tangent of a random angle, found without calling tan. Points with c1 zero
        // are redrawn because of the division.
        do {
            c1 = 2.0 * uniform_deviate(state) - 1.0;
            c2 = 2.0 * uniform_deviate(state) - 1.0;
        } while (c1 * c1 + c2 * c2 > 1.0 || c1 == 0.0);
        double y = c2 / c1;
        double x = s * y + b;
        // The gamma density has no weight here, and the logarithm below needs a positive x.
        if (x <= 0.0) continue;
        double e = (1.0 + y * y) * std::exp(b * std::log(x / b) - s * y);
        if (uniform_deviate(state) <= e) return static_cast<float>(x);
    }
}

// The mean must be positive and finite, which random_builtin checks before calling.
float poisson_deviate(float mean, int32_t* state) {
    const double m = mean;
    if (m < 12.0) {
        if (mean != poisson_mean) {
            poisson_mean = mean;
            poisson_constant = std::exp(-m);
        }
        // Uniforms are multiplied until the product falls to exp(-mean), and k counts the factors
        // after the first. With mean 1 the limit is 0.368: draws 0.7 and 0.5 give 0.7, then 0.35,
        // so the result is 1.
        double k = -1, t = 1;
        do {
            k += 1;
            t *= uniform_deviate(state);
        } while (t > poisson_constant);
        return static_cast<float>(k);
    }
    if (mean != poisson_mean) {
        poisson_mean = mean;
        poisson_root = std::sqrt(2.0 * m);
        poisson_log_mean = std::log(m);
        poisson_constant = m * poisson_log_mean - ln_gamma(m + 1.0);
    }
    for (;;) {
        double y, k;
        // Candidates come from a Lorentzian curve centred on the mean. Negative ones are redrawn
        // before floor, so k is never below 0.
        do {
            y = std::tan(std::numbers::pi * uniform_deviate(state));
            k = poisson_root * y + m;
        } while (k < 0.0);
        k = std::floor(k);
        double t = 0.9 * (1.0 + y * y) *
                   std::exp(k * poisson_log_mean - ln_gamma(k + 1.0) - poisson_constant);
        if (uniform_deviate(state) <= t) return static_cast<float>(k);
    }
}

// Works with the smaller of p0 and 1 - p0 and mirrors the count at the end: for p0 = 0.8 and n =
// 10, 3 hits at 0.2 become 7. Fewer than 25 trials are played one by one, a mean below 1 uses the
// Poisson distribution, and the rest use rejection.
float binomial_deviate(float p0, int32_t n, int32_t* state) {
    const float p = p0 <= 0.5f ? p0 : 1.0f - p0;
    const double m = static_cast<double>(n) * p;
    double k;
    if (n < 25) {
        k = 0;
        for (int32_t j = 0; j < n; ++j)
            if (uniform_deviate(state) < p) k += 1;
    } else if (m < 1.0) {
        const double g = std::exp(-m);
        double t = 1.0;
        int32_t j = 0;
        for (; j <= n; ++j) {
            t *= uniform_deviate(state);
            if (t < g) break;
        }
        // A Poisson count has no upper limit, so it is capped at the n trials.
        k = j <= n ? j : n;
    } else {
        if (n != binomial_trials) {
            binomial_trials = n;
            binomial_log_factorial = ln_gamma(n + 1.0);
        }
        // Trial count and probability are cached separately, so changing one keeps the work done
        // for the other. The mean is at least 1 here, so p is above 0 and its logarithm finite.
        if (p != binomial_probability) {
            binomial_probability = p;
            binomial_log_p = std::log(static_cast<double>(p));
            binomial_log_q = std::log(1.0 - p);
        }
        const double sq = std::sqrt(2.0 * m * (1.0 - p));
        for (;;) {
            double y;
            // The bounds admit k from 0 up to but not including n + 1, so floor gives a whole
            // count in 0 .. n.
            do {
                y = std::tan(std::numbers::pi * uniform_deviate(state));
                k = sq * y + m;
            } while (k < 0.0 || k >= n + 1.0);
            k = std::floor(k);
            double t = 1.2 * sq * (1.0 + y * y) *
                       std::exp(binomial_log_factorial - ln_gamma(k + 1.0) - ln_gamma(n - k + 1.0) +
                                k * binomial_log_p + (n - k) * binomial_log_q);
            if (uniform_deviate(state) <= t) break;
        }
    }
    if (p != p0) k = n - k;
    return static_cast<float>(k);
}

// Returns the generator to its starting condition. The cached logarithms and constants can stay,
// because the impossible keys set here force them to be computed again before use.
void reset_random_generator() {
    for (int32_t& entry : shuffle_table) entry = 0;
    last_drawn = 0;
    normal_spare_set = false;
    normal_spare = 0;
    poisson_mean = NO_MEAN;
    binomial_trials = -1;
    binomial_probability = -1.0f;
    random_saved_state = 0;
}

VariableRecord* random_uniform_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return random_builtin(argc, argv, keywords, DISTRIBUTION_UNIFORM);
}

VariableRecord* random_normal_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return random_builtin(argc, argv, keywords, DISTRIBUTION_NORMAL);
}

namespace {
// The limits allow the seed alone, for a scalar, or the seed and up to MAX_DIMENSIONS dimensions.
const BuiltinEntry random_function_entries[] = {
    {random_normal_builtin, "RANDOMN", 1, 1 + MAX_DIMENSIONS, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {random_uniform_builtin, "RANDOMU", 1, 1 + MAX_DIMENSIONS, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable random_builtin_functions = {
    random_function_entries,
    static_cast<int32_t>(std::size(random_function_entries)),
};
