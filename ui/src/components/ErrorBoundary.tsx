import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "./Button";
import { AlertIcon } from "./icons";

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("Error caught by boundary:", error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="flex min-h-[60vh] items-center justify-center p-6">
        <div role="alert" className="w-full max-w-lg rounded-lg border border-gray-200 bg-white p-6 shadow">
          <div className="flex items-center gap-2 text-red-600">
            <AlertIcon className="h-6 w-6" />
            <h1 className="text-lg font-semibold">Application Error</h1>
          </div>
          <p className="mt-2 text-sm text-gray-600">
            Something went wrong and the application crashed. This is usually temporary.
          </p>
          <details className="mt-4 text-sm">
            <summary className="cursor-pointer font-medium">Error Details</summary>
            <pre className="mt-2 whitespace-pre-wrap break-words rounded bg-gray-100 p-2 text-xs">{error.message}</pre>
          </details>
          <div className="mt-6 flex gap-2">
            <Button onClick={() => this.setState({ error: null })}>Try Again</Button>
            <Button variant="outline" onClick={() => window.location.reload()}>Reload App</Button>
          </div>
        </div>
      </div>
    );
  }
}
