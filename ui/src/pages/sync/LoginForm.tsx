import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { Button } from "../../components/Button";
import { EyeIcon, EyeOffIcon } from "../../components/flow-icons";
import { ChevronIcon } from "../../components/icons";
import { Spinner } from "../../components/Spinner";
import { validateLoginFields, type LoginFieldErrors } from "../../lib/email-address";

export interface LoginFormProps {
  apiServer: string;
  syncServer: string;
  busy: boolean;
  error: string | null;
  // The sign-in was refused because of the API server field: the field is shown and focused.
  apiServerRefused?: boolean;
  onApiServerChange(value: string): void;
  onSyncServerChange(value: string): void;
  onSubmit(email: string, password: string): void;
}

const inputClasses =
  "w-full rounded-md border border-gray-300 px-3 py-2 text-sm focus:border-blue-500 focus:outline-none disabled:bg-gray-100";

function FieldError({ id, text }: { id: string; text: string | undefined }) {
  return text ? <p id={id} className="mt-1 text-xs text-red-600">{text}</p> : null;
}

// The sign-in step. The password stays in this form's state and goes with it.
export function LoginForm({ apiServer, syncServer, busy, error, apiServerRefused, onApiServerChange, onSyncServerChange, onSubmit }: LoginFormProps) {
  const id = useId();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [fieldErrors, setFieldErrors] = useState<LoginFieldErrors>({});
  const apiField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (apiServerRefused) setAdvanced(true);
  }, [apiServerRefused]);
  useEffect(() => {
    if (apiServerRefused && advanced) apiField.current?.focus();
  }, [apiServerRefused, advanced]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const errors = validateLoginFields({ email, password });
    setFieldErrors(errors);
    if (Object.keys(errors).length === 0) onSubmit(email, password);
  };

  return (
    <form noValidate onSubmit={submit} className="flex flex-col gap-4">
      {error && (
        <div role="alert" className="rounded-md border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-800">
          <p className="font-semibold">Login Failed</p>
          <p>{error}</p>
        </div>
      )}
      <div>
        <label htmlFor={`${id}-email`} className="mb-1 block text-sm font-medium">
          Email <span className="text-red-600" aria-hidden="true">*</span>
        </label>
        <input id={`${id}-email`} type="email" autoFocus autoComplete="email" placeholder="name@example.com"
          className={inputClasses} value={email} disabled={busy} aria-invalid={Boolean(fieldErrors.email)}
          aria-describedby={fieldErrors.email ? `${id}-email-error` : undefined}
          onChange={(event) => {
            setEmail(event.target.value);
            setFieldErrors((was) => ({ ...was, email: undefined }));
          }} />
        <FieldError id={`${id}-email-error`} text={fieldErrors.email} />
      </div>
      <div>
        <label htmlFor={`${id}-password`} className="mb-1 block text-sm font-medium">
          Password <span className="text-red-600" aria-hidden="true">*</span>
        </label>
        <div className="relative">
          <input id={`${id}-password`} type={showPassword ? "text" : "password"} autoComplete="current-password"
            placeholder="Enter your password" className={`${inputClasses} pr-10`} value={password} disabled={busy}
            aria-invalid={Boolean(fieldErrors.password)}
            aria-describedby={fieldErrors.password ? `${id}-password-error` : undefined}
            onChange={(event) => {
              setPassword(event.target.value);
              setFieldErrors((was) => ({ ...was, password: undefined }));
            }} />
          <button type="button" disabled={busy} aria-label={showPassword ? "Hide password" : "Show password"}
            className="absolute inset-y-0 right-0 flex items-center px-3 text-gray-500 disabled:opacity-50"
            onClick={() => setShowPassword((was) => !was)}>
            {showPassword ? <EyeOffIcon /> : <EyeIcon />}
          </button>
        </div>
        <FieldError id={`${id}-password-error`} text={fieldErrors.password} />
      </div>
      <div>
        <button type="button" aria-expanded={advanced} disabled={busy}
          className="flex items-center gap-1 text-sm text-gray-600 hover:text-gray-900 disabled:opacity-50"
          onClick={() => setAdvanced((was) => !was)}>
          <ChevronIcon className={`h-4 w-4 transition-transform ${advanced ? "rotate-90" : ""}`} />
          Advanced
        </button>
        {advanced && (
          <div className="mt-3 flex flex-col gap-3">
            <div>
              <label htmlFor={`${id}-api`} className="mb-1 block text-sm font-medium">API Server</label>
              <input id={`${id}-api`} ref={apiField} type="url" className={inputClasses} value={apiServer} disabled={busy}
                placeholder="https://api.example.com" aria-invalid={apiServerRefused || undefined}
                aria-describedby={apiServerRefused && error ? `${id}-api-error` : undefined}
                onChange={(event) => onApiServerChange(event.target.value)} />
              {apiServerRefused && error && <p id={`${id}-api-error`} className="mt-1 text-xs text-red-600">{error}</p>}
            </div>
            <div>
              <label htmlFor={`${id}-sync`} className="mb-1 block text-sm font-medium">Sync Server</label>
              <input id={`${id}-sync`} type="url" className={inputClasses} value={syncServer} disabled={busy}
                onChange={(event) => onSyncServerChange(event.target.value)} />
              <p className="mt-1 text-xs text-gray-500">Auto-derived from API server</p>
            </div>
          </div>
        )}
      </div>
      <Button type="submit" disabled={busy} className="w-full py-2">
        {busy && <Spinner className="h-4 w-4" />}
        {busy ? "Signing in..." : "Sign In"}
      </Button>
    </form>
  );
}
