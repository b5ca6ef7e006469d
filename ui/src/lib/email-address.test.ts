import { describe, expect, it } from "vitest";
import { validateLoginFields } from "./email-address";

describe("sign-in field validation", () => {
  it.each([
    ["a@b.c", undefined],
    ["  first.last@mail.example.org  ", undefined],
    ["", "Email is required"],
    ["   ", "Email is required"],
    ["user@example", "Please enter a valid email address"],
    ["user@.com", "Please enter a valid email address"],
    ["user@example.", "Please enter a valid email address"],
    ["@example.com", "Please enter a valid email address"],
    ["us er@example.com", "Please enter a valid email address"],
    ["user@@example.com", "Please enter a valid email address"],
    ["user@exa mple.com", "Please enter a valid email address"],
  ])("e-mail %j gives %j", (email, expected) => {
    expect(validateLoginFields({ email, password: "x" }).email).toBe(expected);
  });

  it("asks for a password, and takes one made of spaces as typed", () => {
    expect(validateLoginFields({ email: "a@b.c", password: "" })).toEqual({ password: "Password is required" });
    expect(validateLoginFields({ email: "a@b.c", password: "  " })).toEqual({});
  });
});
