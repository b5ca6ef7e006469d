import { describe, expect, it } from "vitest";
import { newInstanceId } from "./instance-id";
import { isSyncEncryptionKey } from "./sync-encryption-key";

describe("instance identifier", () => {
  it("maps the low six bits of each random byte into the URL-safe alphabet", () => {
    const bytes = [0, 25, 26, 51, 52, 61, 62, 63, 64, 255, 128 + 27, 192 + 53, 0, 0, 0, 0, 0, 0, 0, 0, 1];
    const id = newInstanceId((buffer) => {
      buffer.set(bytes);
      return buffer;
    });
    expect(id).toBe("AZaz09_-A-b1AAAAAAAAB");
  });

  it("draws 21 fresh characters from the platform source", () => {
    const id = newInstanceId();
    expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(newInstanceId()).not.toBe(id);
  });
});

describe("sync encryption key form", () => {
  const key = "ab".repeat(32);
  const value = "Cd".repeat(16);
  it.each([
    [`1::1::${key}::${value}`, true],
    [`1:1:${key}:${value}`, false],
    [`2::1::${key}::${value}`, false],
    [`1::1::${key}a::${value}`, false],
    [`1::1::${key}::${value.slice(1)}`, false],
    [`1::1::${"g".repeat(64)}::${value}`, false],
    [` 1::1::${key}::${value}`, false],
    ["", false],
  ])("%j is well-formed: %s", (text, expected) => {
    expect(isSyncEncryptionKey(text)).toBe(expected);
  });
});
