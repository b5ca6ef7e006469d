// Something@something.something, with no white space or second at sign anywhere.
const emailShape = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function isEmailAddress(text: string): boolean {
  return emailShape.test(text.trim());
}

export interface LoginFields {
  email: string;
  password: string;
}

export type LoginFieldErrors = Partial<Record<keyof LoginFields, string>>;

export function validateLoginFields({ email, password }: LoginFields): LoginFieldErrors {
  const errors: LoginFieldErrors = {};
  if (!email.trim()) errors.email = "Email is required";
  else if (!isEmailAddress(email)) errors.email = "Please enter a valid email address";
  if (!password) errors.password = "Password is required";
  return errors;
}
