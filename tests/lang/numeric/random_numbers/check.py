"""The uniform and normal sequences must be exactly those of the generator
(multiplier 16807, modulus 2^31 - 1, Schrage's steps, a shuffle table of 32,
polar normal deviates in single precision), recomputed here; the other
distributions are judged by their moments."""
import sys

import numpy as np

M = 2147483647


class Generator:
    def __init__(self, seed):
        self.state = seed
        self.table = [0] * 32
        self.last = 0
        self.spare = None

    def step(self):
        k = self.state // 127773 if self.state >= 0 else -((-self.state) // 127773)
        self.state = 16807 * (self.state - k * 127773) - 2836 * k
        if self.state < 0:
            self.state += M

    def uniform(self):
        while True:
            if self.state <= 0 or self.last == 0:
                self.state = -self.state if self.state < 0 else 1
                for j in range(39, -1, -1):
                    self.step()
                    if j < 32:
                        self.table[j] = self.state
                self.last = self.table[0]
            self.step()
            j = self.last // (1 << 26)
            self.last = self.table[j]
            self.table[j] = self.state
            u = np.float32(self.last * (1.0 / 2147483647.0))
            if u < 1:
                return u

    def normal(self):
        if self.spare is not None and self.state >= 0:
            s, self.spare = self.spare, None
            return s
        one, two = np.float32(1), np.float32(2)
        while True:
            x1 = two * self.uniform() - one
            x2 = two * self.uniform() - one
            r = np.float32(x1 * x1 + x2 * x2)
            if 0 < r < 1:
                break
        f = np.float32(np.sqrt(-2.0 * np.log(np.float64(r)) / np.float64(r)))
        self.spare = np.float32(x1 * f)
        return np.float32(x2 * f)


def prepare():
    pass


def verify():
    data = np.fromfile("deviates.dat", dtype="=f4")
    assert data.size == 4000 + 20000 * 10, data.size
    g = Generator(-12345)
    want = np.array([g.uniform() for _ in range(2000)], dtype="f4")
    assert np.array_equal(data[:2000], want), "uniform sequence"
    g = Generator(-777)
    want = np.array([g.normal() for _ in range(2000)], dtype="f4")
    assert np.array_equal(data[2000:4000], want), "normal sequence"
    samples = data[4000:].reshape(10, 20000).astype("f8")
    # name, mean, variance, integer valued
    moments = [("poisson 3.5", 3.5, 3.5, True), ("poisson 11.9", 11.9, 11.9, True),
               ("poisson 40", 40.0, 40.0, True), ("gamma 1", 1, 1, False), ("gamma 3", 3, 3, False),
               ("gamma 9", 9, 9, False), ("binomial 20 0.3", 6, 4.2, True),
               ("binomial 200 0.003", 0.6, 0.5982, True), ("binomial 100 0.7", 70, 21, True),
               ("normal", 0, 1, False)]
    n = 20000
    for row, (name, mean, variance, integral) in zip(samples, moments):
        m, v = row.mean(), row.var()
        assert abs(m - mean) < 5 * np.sqrt(variance / n), (name, m, mean)
        assert abs(v / variance - 1) < 0.06, (name, v, variance)
        if integral:
            assert np.array_equal(row, np.round(row)) and row.min() >= 0, name
    assert samples[3].min() > 0, "gamma deviates are positive"
    assert samples[8].max() <= 100, "binomial within the trials"


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
